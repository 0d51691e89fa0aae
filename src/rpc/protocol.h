// JSON-RPC error codes that the wallet's RPC support and methods put into error objects.
#ifndef TVR_RPC_PROTOCOL_H
#define TVR_RPC_PROTOCOL_H

enum RPCErrorCode : int {
    // A failure without a more specific code.
    RPC_MISC_ERROR = -1,
    // Wrong JSON type, missing or unexpected member, bad amount.
    RPC_TYPE_ERROR = -3,
    // The wallet cannot do what is asked.
    RPC_WALLET_ERROR = -4,
    // Invalid address, key or transaction id, or an entity that is not found.
    RPC_INVALID_ADDRESS_OR_KEY = -5,
    // Creating a payment failed.
    RPC_WALLET_INSUFFICIENT_FUNDS = -6,
    // Invalid or contradictory parameter.
    RPC_INVALID_PARAMETER = -8,
    RPC_WALLET_INVALID_LABEL_NAME = -11,
    RPC_WALLET_KEYPOOL_RAN_OUT = -12,
    RPC_WALLET_UNLOCK_NEEDED = -13,
    RPC_WALLET_PASSPHRASE_INCORRECT = -14,
    RPC_WALLET_WRONG_ENC_STATE = -15,
    RPC_WALLET_ENCRYPTION_FAILED = -16,
    RPC_WALLET_NOT_FOUND = -18,
    RPC_WALLET_NOT_SPECIFIED = -19,
    // Decoding a transaction or object failed.
    RPC_DESERIALIZATION_ERROR = -22,
    // Transaction errors.
    RPC_VERIFY_ERROR = -25,
    RPC_VERIFY_REJECTED = -26,
    RPC_VERIFY_ALREADY_IN_CHAIN = -27,
    RPC_CLIENT_P2P_DISABLED = -31,
    // A deprecated use of a method or of one of its arguments.
    RPC_METHOD_DEPRECATED = -32,
    // The request envelope itself.
    RPC_INVALID_REQUEST = -32600,
    RPC_INVALID_PARAMS = -32602,
    RPC_INTERNAL_ERROR = -32603,
};

#endif // TVR_RPC_PROTOCOL_H
