// The curve contexts for the script benchmarks, started once for the whole binary.
#ifndef TVR_BENCH_SCRIPT_CONTEXTS_H
#define TVR_BENCH_SCRIPT_CONTEXTS_H

#include <key.h>
#include <pubkey.h>

struct ScriptBenchContexts {
    VerifyContextHandle handle;
    ScriptBenchContexts() { StartSigningContext(); }
    ~ScriptBenchContexts() { StopSigningContext(); }
};

// An inline function has one static across every file that includes it.
inline ScriptBenchContexts& ScriptBenchCtx()
{
    static ScriptBenchContexts c;
    return c;
}

#endif // TVR_BENCH_SCRIPT_CONTEXTS_H
