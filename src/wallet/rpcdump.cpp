#include <wallet/rpcwallet.h>

#include <wallet/rpcimport.h>

RPCHelpMan abortrescan()
{
    return RPCHelpMan{"abortrescan", "", {

        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunAbortRescan};
}

RPCHelpMan dumpprivkey()
{
    return RPCHelpMan{"dumpprivkey", "", {
            {"address", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunDumpPrivKey};
}

RPCHelpMan dumpwallet()
{
    return RPCHelpMan{"dumpwallet", "", {
            {"filename", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunDumpWallet};
}

RPCHelpMan importaddress()
{
    return RPCHelpMan{"importaddress", "", {
            {"address", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"rescan", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"p2sh", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunImportAddress};
}

RPCHelpMan importdescriptors()
{
    return RPCHelpMan{"importdescriptors", "", {
            {"requests", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunImportDescriptors};
}

RPCHelpMan importmulti()
{
    return RPCHelpMan{"importmulti", "", {
            {"requests", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"options", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunImportMulti};
}

RPCHelpMan importprivkey()
{
    return RPCHelpMan{"importprivkey", "", {
            {"privkey", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"rescan", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunImportPrivKey};
}

RPCHelpMan importprunedfunds()
{
    return RPCHelpMan{"importprunedfunds", "", {
            {"rawtransaction", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"txoutproof", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunImportPrunedFunds};
}

RPCHelpMan importpubkey()
{
    return RPCHelpMan{"importpubkey", "", {
            {"pubkey", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"rescan", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunImportPubKey};
}

RPCHelpMan importwallet()
{
    return RPCHelpMan{"importwallet", "", {
            {"filename", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunImportWallet};
}

RPCHelpMan removeprunedfunds()
{
    return RPCHelpMan{"removeprunedfunds", "", {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), RunRemovePrunedFunds};
}
