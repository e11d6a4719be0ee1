#pragma once

#include <cstdint>
#include <string>

// The signed-in candidate as the sign-on service describes them. Only puid,
// name and the IM account are filled; the other fields are kept so the record
// keeps its shape wherever it is stored or copied.
struct LoginUserDetail {
    int32_t puid = 0;
    bool flag = false;
    std::wstring text1;
    std::wstring name;
    std::wstring text3;
    std::wstring text4;
    std::wstring text5;
    std::wstring text6;
    std::wstring text7;
    // IM account: user id and password, narrow as the IM service takes them.
    // The password is a secret: never log it.
    std::string imUserId;
    std::string imPassword;
};
