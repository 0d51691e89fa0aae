#pragma once

#include <mw/common/Serialization.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/TxBody.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mw {

// Extension block: a shared header and a body. Its hash is its header's, so it
// does not cover the body; the header's roots do.
class Block : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const Block>;

    Block(Header::CPtr header, TxBody body) : m_header(std::move(header)), m_body(std::move(body)) {}
    ~Block() override = default;
    Block(const Block&) = default;
    Block& operator=(const Block&) = default;

    const Header::CPtr& GetHeader() const noexcept { return m_header; }
    const TxBody& GetTxBody() const noexcept { return m_body; }
    const std::vector<Input>& GetInputs() const noexcept { return m_body.GetInputs(); }
    const std::vector<Output>& GetOutputs() const noexcept { return m_body.GetOutputs(); }
    const std::vector<Kernel>& GetKernels() const noexcept { return m_body.GetKernels(); }
    int32_t GetHeight() const noexcept { return m_header ? m_header->GetHeight() : 0; }
    const mw::Hash& GetHash() const noexcept { return HashRef(); }

    // A block without a header has the all-zero hash.
    const mw::Hash& HashRef() const override
    {
        static const mw::Hash ZERO;
        return m_header ? m_header->GetHash() : ZERO;
    }
    std::string Describe() const override { return "Block(" + HashRef().ToHex() + ")"; }
    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!m_header) throw std::logic_error("MWEB block has no header");
        m_header->Serialize(s);
        m_body.Serialize(s);
    }

private:
    Header::CPtr m_header;
    TxBody m_body;
};

} // namespace mw

// Header, then the three lists; a block may have no kernels. Replaces the
// caller's pointer only when the whole block was read.
template <typename Stream>
void ReadMwebBlock(Stream& s, std::shared_ptr<const mw::Block>& block)
{
    mw::Header::CPtr header;
    ReadMwebHeader(s, header);
    TxBody body;
    body.Unserialize(s);
    block = std::make_shared<const mw::Block>(std::move(header), std::move(body));
}
