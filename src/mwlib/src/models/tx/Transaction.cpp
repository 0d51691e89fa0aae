/*
 * Builds a transaction with its inputs, outputs and kernels in sorted order, and tells whether its
 * parts use only standard feature bits.
 */
#include <mw/models/tx/Transaction.h>

#include <algorithm>

mw::Transaction::CPtr mw::Transaction::Create(BlindingFactor kernel_offset, BlindingFactor stealth_offset,
                                              std::vector<Input> inputs, std::vector<Output> outputs,
                                              std::vector<Kernel> kernels)
{
    // Sorting comes before the body is built, so the order in which the caller lists the parts
    // does not matter.
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.GetOutputID() < b.GetOutputID(); });
    std::sort(outputs.begin(), outputs.end(),
              [](const Output& a, const Output& b) { return a.GetOutputID() < b.GetOutputID(); });
    std::sort(kernels.begin(), kernels.end());
    return std::make_shared<const mw::Transaction>(std::move(kernel_offset), std::move(stealth_offset),
                                                   TxBody(std::move(inputs), std::move(outputs), std::move(kernels)));
}

bool mw::Transaction::HasStandardFeatures() const
{
    for (const Input& input : GetInputs()) {
        // Compared by value: this bit alone passes, but together with another bit it fails.
        if (input.GetFeatures() > Input::STEALTH_KEY_FEATURE_BIT) return false;
    }
    for (const Kernel& kernel : GetKernels()) {
        // Any mix of lower bits passes; this bit or a higher one fails.
        if (kernel.GetFeatures() >= Kernel::EXTRA_DATA_FEATURE_BIT) return false;
    }
    for (const Output& output : GetOutputs()) {
        // Outputs need exactly this bit, so one without it fails as well.
        if (output.GetOutputMessage().GetFeatures() != OutputMessage::STANDARD_FIELDS_FEATURE_BIT) return false;
    }
    return true;
}
