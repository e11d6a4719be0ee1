#include "tools/platform_sim/fault_replies.h"

#include <algorithm>

namespace platform_sim {

Reply WrongShapeReply(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::SignOn:
        // Signed on, but without a user number or an IM account.
        return {200, R"({"result":1,"msg":{"name":"张三","accountInfo":{"imAccount":[]}}})"};
    case Endpoint::CloudToken:
    case Endpoint::CloudUpload:
    case Endpoint::PageUpload:
    case Endpoint::MirrorManager:
        return {200, R"([{"result":true,"_token":"t","objectId":"o"}])"};
    case Endpoint::LoginAddress:
        return {200, R"({"status":"true","msg":"https://elsewhere.example/"})"};
    case Endpoint::LogUpload:
        return {200, R"({"re":1,"msg":""})"};
    case Endpoint::UpdateInfo:
        return {200, R"({"result":"1","msg":[]})"};
    }
    return {200, "[]"};
}

std::string HugeBodyPiece(std::size_t offset, std::size_t length) {
    static const std::string kHead = R"({"result":true,"msg":")";
    std::string piece;
    piece.reserve(length);
    for (std::size_t at = offset; at < kHead.size() && piece.size() < length; ++at) {
        piece += kHead[at];
    }
    piece.append(length - piece.size(), 'x');
    return piece;
}

} // namespace platform_sim
