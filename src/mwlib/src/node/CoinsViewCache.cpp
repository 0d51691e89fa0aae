#include <mw/node/CoinsViewCache.h>

#include <mw/common/Assert.h>
#include <mw/db/MMRInfo.h>
#include <mw/exceptions/ValidationException.h>

namespace mw {

CoinsViewCache::CoinsViewCache(ICoinsView::Ptr pBase)
    : ICoinsView(pBase->GetBestHeader(), pBase->GetDatabase()),
      m_pBase(std::move(pBase)),
      m_pLeafSet(std::make_shared<LeafSetCache>(m_pBase->AccessLeafSet())),
      m_pMMR(std::shared_ptr<PMMRCache>(new PMMRCache(m_pBase->AccessMMR()))),
      m_pUpdates(std::make_shared<CoinsViewUpdates>())
{
}

UTXO::CPtr CoinsViewCache::LookupUTXO(const mw::Hash& output_id) const
{
    UTXO::CPtr utxo = m_pBase->LookupUTXO(output_id);
    for (const UTXO::CPtr& action : m_pUpdates->GetUTXOs(output_id)) {
        if (action) {
            MW_ASSERT_TEXT(utxo == nullptr, "pUTXO == nullptr");
        } else {
            MW_ASSERT_TEXT(utxo != nullptr, "pUTXO != nullptr");
        }
        utxo = action;
    }
    return utxo;
}

void CoinsViewCache::ReceiveChanges(const std::unique_ptr<IKeyValueBatch>&, const CoinsViewUpdates& updates,
                                    const mw::Header::CPtr& header)
{
    m_pHeader = header;
    for (const auto& [output_id, actions] : updates.GetActions()) {
        for (const UTXO::CPtr& action : actions) {
            if (action) {
                m_pUpdates->AddUTXO(action);
            } else {
                m_pUpdates->SpendUTXO(output_id);
            }
        }
    }
}

bool CoinsViewCache::CacheAddsCoin(const mw::Hash& output_id) const
{
    const auto& actions = m_pUpdates->GetActions();
    const auto it = actions.find(output_id);
    return it != actions.end() && !it->second.empty() && it->second.back() != nullptr;
}

bool CoinsViewCache::CacheSpendsCoin(const mw::Hash& output_id) const
{
    const auto& actions = m_pUpdates->GetActions();
    const auto it = actions.find(output_id);
    return it != actions.end() && !it->second.empty() && it->second.back() == nullptr;
}

void CoinsViewCache::AddUTXO(int32_t height, const Output& output)
{
    if (LookupUTXO(output.GetOutputID())) throw ValidationException(ConsensusErrorKind::DUPLICATES, "AddUTXO");
    const mmr::LeafIndex leaf = m_pMMR->Add(output.GetOutputID());
    m_pLeafSet->Add(leaf);
    m_pUpdates->AddUTXO(std::make_shared<const UTXO>(height, leaf, output));
}

UTXO CoinsViewCache::SpendUTXO(const mw::Hash& output_id)
{
    const UTXO::CPtr utxo = LookupUTXO(output_id);
    if (!utxo || !m_pLeafSet->Contains(utxo->GetLeafIndex())) {
        throw ValidationException(ConsensusErrorKind::UTXO_MISSING, "SpendUTXO");
    }
    m_pLeafSet->Remove(utxo->GetLeafIndex());
    m_pUpdates->SpendUTXO(output_id);
    return *utxo;
}

template <typename Fn>
void CoinsViewCache::Guarded(Fn&& fn)
{
    try {
        fn();
    } catch (...) {
        m_broken = true;
        throw;
    }
}

void CoinsViewCache::ApplyTx(const mw::Transaction::CPtr& pTx)
{
    Guarded([&] {
        for (const Output& output : pTx->GetOutputs()) AddUTXO(2147483647, output);
        for (const Input& input : pTx->GetInputs()) SpendUTXO(input.GetOutputID());
    });
}

void CoinsViewCache::CommitToParent(const std::unique_ptr<IKeyValueBatch>& batch)
{
    if (!m_pHeader) return;
    if (m_broken) throw ValidationException(ConsensusErrorKind::BAD_STATE, "CommitToParent");

    m_pBase->ReceiveChanges(batch, *m_pUpdates, m_pHeader);

    MMRInfo info;
    const bool into_database = !m_pBase->IsCacheLayer();
    if (into_database) {
        if (auto latest = MMRInfoStore(m_pDatabase.get(), batch.get()).GetLatest()) info = *latest;
        info.file_index = m_pBase->TakeFileIndex(info.file_index);
    }
    m_pLeafSet->Flush(info.file_index);
    m_pMMR->Flush(info.file_index, batch);
    if (into_database) MMRInfoStore(m_pDatabase.get(), batch.get()).Save(info);
    m_pUpdates->Clear();
}

} // namespace mw
