/*
 * Lets callers that hold views as plain ICoinsView work with CoinsViewCache layers, through one
 * stateless object that InstallCoinsViewBackend registers.
 */
#include <mw/node/CoinsBackend.h>

#include <mw/node/CoinsViewCache.h>

#include <coins.h>

#include <memory>

namespace mw {
namespace {

class CacheLayerBackend : public MWEBCoinsBackend
{
public:
    std::shared_ptr<ICoinsView> MakeCacheLayer(const std::shared_ptr<ICoinsView>& parent) const override
    {
        return std::make_shared<CoinsViewCache>(parent);
    }
    UTXO::CPtr LookupUTXO(const ICoinsView& view, const mw::Hash& output_id) const override
    {
        return view.LookupUTXO(output_id);
    }
    bool CacheAddsCoin(const ICoinsView& layer, const mw::Hash& output_id) const override
    {
        return layer.CacheAddsCoin(output_id);
    }
    bool CacheSpendsCoin(const ICoinsView& layer, const mw::Hash& output_id) const override
    {
        // A view of another type answers false instead of failing.
        const auto* cache = dynamic_cast<const CoinsViewCache*>(&layer);
        return cache && cache->CacheSpendsCoin(output_id);
    }
    void CommitToParent(ICoinsView& layer) const override
    {
        // With no batch passed, a layer directly over the database view commits through a batch of
        // its own; over another layer only memory changes. Other view types are left untouched.
        if (auto* cache = dynamic_cast<CoinsViewCache*>(&layer)) cache->CommitToParent(nullptr);
    }
};

} // namespace

void InstallCoinsViewBackend() { SetMWEBCoinsBackend(std::make_shared<const CacheLayerBackend>()); }

} // namespace mw
