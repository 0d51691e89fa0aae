/*
 * Gives a settings object its starting state; the constructor relies on it too, so the plain bool
 * and depth fields, which have no initializers of their own, get their first values here.
 */
#include <wallet/coincontrol.h>

#include <util/system.h>

void CoinControlSettings::Reset()
{
    m_change_destination = CNoDestination();
    m_change_type.reset();
    m_add_unselected = true;
    m_allow_other_inputs = false;
    m_include_watch_only = false;
    m_override_fee_rate = false;
    m_fee_rate.reset();
    m_conf_target.reset();
    m_replaceable.reset();
    m_avoid_partial_spends = g_options.GetBoolOption("-avoidpartialspends", false);
    m_avoid_reuse = false;
    m_estimate_mode = EstimateMode::UNSET;
    m_min_depth = 0;
    m_max_depth = DEFAULT_MAX_DEPTH;
    m_exclude_mweb = false;
    m_exclude_canonical = false;
    m_selected.clear();
}
