/*
 * Keeps MMRInfo records in the database under their file index, with the last saved one also
 * stored under LATEST_INDEX.
 */
#include <mw/db/MMRInfo.h>

#include <string>

namespace {
const DbTable MMR_INFO_TABLE(MMR_INFO_PREFIX);
}

std::unique_ptr<MMRInfo> MMRInfoStore::GetByIndex(uint32_t file_index) const
{
    const auto record = m_database.Get<MMRInfo>(MMR_INFO_TABLE, std::to_string(file_index));
    // The caller gets its own copy, or null when the index has no record.
    return record ? std::make_unique<MMRInfo>(*record->item) : nullptr;
}

void MMRInfoStore::Save(const MMRInfo& info)
{
    const auto item = std::make_shared<const MMRInfo>(info);
    m_database.Put<MMRInfo>(MMR_INFO_TABLE, {DbRecord<MMRInfo>(std::to_string(info.file_index), item),
                                             DbRecord<MMRInfo>(std::to_string(LATEST_INDEX), item)});
}
