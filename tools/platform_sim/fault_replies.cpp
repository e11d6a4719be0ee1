/*
 * Builds the bodies of the fault replies for a platform that lies or floods: per-service JSON of
 * the wrong shape, one failure reply full of values marked with kLeakedSecretMark, and pieces of
 * an endless body. The functions share no state. HugeBodyPiece depends only on its offset and
 * length, so a streaming caller can ask for any chunk in any order and the chunks always join into
 * one body.
 */
#include "tools/platform_sim/fault_replies.h"

#include <algorithm>

namespace platform_sim {

// Every case answers 200, so only the body's shape can tell the client that something is wrong.
Reply WrongShapeReply(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::SignOn:
        // Signed on, but without a user number or an IM account.
        return {200, R"({"result":1,"msg":{"name":"张三","accountInfo":{"imAccount":[]}}})"};
    case Endpoint::CloudToken:
    case Endpoint::CloudUpload:
    case Endpoint::PageUpload:
    case Endpoint::MirrorManager:
        // A top-level array where these services send an object.
        return {200, R"([{"result":true,"_token":"t","objectId":"o"}])"};
    case Endpoint::LoginAddress:
        return {200, R"({"status":"true","msg":"https://elsewhere.example/"})"};
    case Endpoint::LogUpload:
        return {200, R"({"re":1,"msg":""})"};
    case Endpoint::UpdateInfo:
        return {200, R"({"result":"1","msg":[]})"};
    case Endpoint::CrashReport:
        return {200, R"(["accepted"])"};
    }
    // Reached only for an Endpoint value outside the listed cases.
    return {200, "[]"};
}

Reply LeakyReply() {
    // The failure texts come back where each service puts its message ("errorMsg", "mes",
    // "msg"), so that they reach the client's error texts as well as its log of the body.
    std::string body =
        R"({"result":0,"re":0,"status":false,)"
        R"("errorMsg":"登录失败\r\nSet-Cookie: JSESSIONID=sim-leak-session; Path=/",)"
        R"("mes":"Authorization: Bearer sim-leak-bearer",)"
        R"("msg":"retry at https://sso.example/cb?access_token=sim-leak-query&lang=zh",)"
        R"("accessToken":"sim-leak-access","imPwd":"sim-leak-impwd","Cookie":"a=sim-leak-cookie",)"
        R"("refresh_token":920011,"clientSecret":true,)"
        R"("data":{"Authorization":{"scheme":"Bearer","value":"sim-leak-nested"},)"
        R"("detail":"{\"userPassword\":\"sim-leak-escaped\",\"uid\":\"u1\"}",)"
        R"("headers":"X-Auth-Token: sim-leak-header\nCookie: sid=sim-leak-cookieline"},)"
        R"("accountInfo":{"imAccount":{"uid":"u1","password":"sim-leak-im"}}})";
    // The Set-Cookie header carries one more marked value, so a test also sees leaks that come
    // from headers and not from the body.
    return {200,
            std::move(body),
            "application/json;charset=UTF-8",
            {{"Set-Cookie", "JSESSIONID=sim-leak-header-cookie; Path=/; HttpOnly"}}};
}

// The head is 22 bytes. For example, offset 20 with length 5 copies the head's last two bytes
// (`:"`) and then adds "xxx". Any offset at or past 22 gives only 'x'.
std::string HugeBodyPiece(std::size_t offset, std::size_t length) {
    static const std::string kHead = R"({"result":true,"msg":")";
    std::string piece;
    piece.reserve(length);
    // Copies only the part of the head that falls inside [offset, offset + length). An offset past
    // the head copies nothing.
    for (std::size_t at = offset; at < kHead.size() && piece.size() < length; ++at) {
        piece += kHead[at];
    }
    // Pads the rest with 'x', so the piece is always exactly length bytes long.
    piece.append(length - piece.size(), 'x');
    return piece;
}

} // namespace platform_sim
