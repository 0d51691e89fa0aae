#include <mw/crypto/Context.h>

#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/SecretKey.h>

#include <random.h>

class Context::GeneratorTable
{
public:
    GeneratorTable()
        : m_context(zkp::secp256k1_context_create(FLAGS)),
          m_generators(zkp::secp256k1_bulletproof_generators_create(m_context, &zkp::secp256k1_generator_const_g,
                                                                    NUM_GENERATORS))
    {
    }
    ~GeneratorTable()
    {
        zkp::secp256k1_bulletproof_generators_destroy(m_context, m_generators);
        zkp::secp256k1_context_destroy(m_context);
    }
    GeneratorTable(const GeneratorTable&) = delete;
    GeneratorTable& operator=(const GeneratorTable&) = delete;

    const zkp::secp256k1_bulletproof_generators* Get() const noexcept { return m_generators; }

private:
    zkp::secp256k1_context* m_context;
    zkp::secp256k1_bulletproof_generators* m_generators;
};

namespace {

// Every holder would build the same 256 generators from the same inputs; building them
// once keeps start-up to one table. Each Context keeps a share, so the table outlives
// every context whatever the order of destruction at exit.
std::shared_ptr<const Context::GeneratorTable> SharedGeneratorTable()
{
    static const std::shared_ptr<const Context::GeneratorTable> table =
        std::make_shared<const Context::GeneratorTable>();
    return table;
}

} // namespace

Context::Context()
    : m_curveContext(zkp::secp256k1_context_create(FLAGS)), m_bulletproofGenerators(SharedGeneratorTable())
{
}

Context::~Context()
{
    m_bulletproofGenerators.reset();
    zkp::secp256k1_context_destroy(m_curveContext);
}

const zkp::secp256k1_bulletproof_generators* Context::GetBulletproofGenerators() const noexcept
{
    return m_bulletproofGenerators->Get();
}

zkp::secp256k1_context* Context::Randomized()
{
    int result;
    {
        // The seed wipes itself on every path out of this block.
        SecretKey seed;
        StrongRandomBytes(seed.data(), static_cast<int>(seed.size()));
        result = zkp::secp256k1_context_randomize(m_curveContext, seed.data());
    }
    if (result != 1) throw CryptoException("Context randomization failed.", "Randomized");
    return m_curveContext;
}
