// Reads arbitrary text as JSON and hands it to the JSON-RPC envelope and to the RPC
// argument readers. Each either accepts it or refuses it cleanly: with an RPC error
// object {"code": integer, "message": string}, or with the JSON library's (or the
// batch reader's) std::runtime_error. Anything else stops the process.
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <rpc/keys.h>
#include <rpc/params.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/request.h>

#include <univalue.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// Runs one reader; only the two clean refusals may leave it.
void Refusable(const std::function<void()>& read)
{
    try {
        read();
    } catch (const UniValue& error) {
        Check(error.isObject() && error.size() == 2);
        Check(error.getKeys()[0] == "code" && error["code"].isNum());
        Check(error.getKeys()[1] == "message" && error["message"].isStr());
        (void)error["code"].get_int();
    } catch (const std::runtime_error&) {
    }
}

// The elements or member values of a container; nothing for other values.
const std::vector<UniValue>& Members(const UniValue& value)
{
    static const std::vector<UniValue> none;
    return value.isArray() || value.isObject() ? value.getValues() : none;
}

void ReadAsArgument(const UniValue& value)
{
    Refusable([&] {
        const CAmount amount = ParseAmountValue(value);
        Check(MoneyRange(amount));
    });
    Refusable([&] { (void)ParseHexValue(value, "hex"); });
    Refusable([&] { (void)ParseHashValue(value, "hash"); });
    Refusable([&] {
        const unsigned int target = ReadConfirmTarget(value, 1008);
        Check(target >= 1 && target <= 1008);
    });
    Refusable([&] {
        const auto [begin, end] = ReadDescriptorRange(value);
        Check(0 <= begin && begin <= end && end <= 0x7fffffff && end - begin < 1000000);
    });
    Refusable([&] { (void)ParseHashTypeValue(value, CoinsHashKind::NONE); });
    Refusable([&] { CheckValueType(value, UniValue::VSTR); });
    Refusable([&] { CheckParamTypes(value, {UniValue::VSTR, UniValue::VNUM, ExpectedJsonType::Any()}, true); });
    Refusable([&] {
        CheckObjectFieldTypes(value, {{"txid", UniValue::VSTR}, {"vout", UniValue::VNUM}}, false, true);
    });
    if (value.isStr()) {
        Refusable([&] { Check(PubKeyFromHex(value.get_str()).IsValidPoint()); });
        (void)DestinationFlagsToJSON(ParseDestination(value.get_str()));
    }
    if (value.isObject()) {
        Refusable([&] { (void)ParseHexField(value, "scriptPubKey"); });
        Refusable([&] { (void)ParseHashField(value, "txid"); });
    }
}

void ReadAsRawTransaction(const UniValue& params)
{
    Refusable([&] {
        const CMutableTransaction tx = BuildRawTransaction(params[0], params[1], params[2], params[3].isTrue());
        Check(tx.nVersion == 2);
        // No output may be left without a script, which anyone could spend.
        for (const CTxOut& out : tx.vout) Check(MoneyRange(out.nValue) && !out.scriptPubKey.empty());
    });
    Refusable([&] {
        std::map<COutPoint, ChainCoin> coins;
        ReadPrevoutCoins(params[0], coins);
        for (const auto& [outpoint, coin] : coins) Check(MoneyRange(coin.output.nValue) && coin.height == 1);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const VerifyContextHandle verify_context;
    SelectChainParams("main");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    UniValue value;
    if (!value.read(reinterpret_cast<const char*>(data), size)) return 0;

    JSONRPCRequest request;
    bool parsed = false;
    Refusable([&] {
        request.Parse(value);
        parsed = true;
    });
    if (parsed) {
        Check(request.params.isArray() || request.params.isObject());
        const std::string reply = FormatJSONRPCReply(request.params, NullUniValue, request.id);
        Check(!reply.empty() && reply.back() == '\n');
        UniValue again;
        Check(again.read(reply) && again["id"].write() == request.id.write());
        ReadAsRawTransaction(request.params);
    }

    Refusable([&] {
        const auto replies = OrderJSONRPCBatchReplies(value);
        Check(replies.size() == value.size());
    });

    ReadAsArgument(value);
    ReadAsRawTransaction(value);
    for (const UniValue& inner : Members(value)) {
        ReadAsArgument(inner);
        for (const UniValue& deeper : Members(inner)) ReadAsArgument(deeper);
    }
    return 0;
}
