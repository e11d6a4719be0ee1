// The IM command envelope as it arrives from the broker, and the topic it
// came on: a payload from any sender is read or refused, never crashes, and a
// command read from it survives being sent on again.
#include "fuzz/fuzz_support.h"
#include "platform/im/command_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = qs::fuzz::Text(data, size);
    qs::im::SenderOfTopic("org#app", "cand1", text);
    qs::im::IsValidAppKey(text);
    const qs::im::EMMessagePtr message = qs::im::DecodeEnvelope(text, "cand1");
    if (!message || message->bodies().empty() ||
        message->bodies()[0]->type() != qs::im::EMMessageBody::COMMAND) {
        return 0;
    }
    qs::im::CommandEnvelope envelope;
    envelope.from = message->from();
    envelope.timestampMs = message->timestamp();
    envelope.action = static_cast<const qs::im::EMCmdMessageBody&>(*message->bodies()[0]).action();
    for (const auto& [name, value] : message->ext()) {
        std::string attribute;
        if (value && value->readText(attribute)) {
            envelope.attributes.emplace_back(name, attribute);
        }
    }
    const qs::im::EMMessagePtr again =
        qs::im::DecodeEnvelope(qs::im::EncodeCommandEnvelope(envelope), "cand1");
    if (!again || again->from() != envelope.from || again->timestamp() != envelope.timestampMs ||
        again->bodies().size() != 1 ||
        static_cast<const qs::im::EMCmdMessageBody&>(*again->bodies()[0]).action() !=
            envelope.action) {
        __builtin_trap();
    }
    return 0;
}
