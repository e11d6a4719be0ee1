#include "net/secret_redaction.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using qs::net::RedactSecrets;

TEST(SecretRedactionTest, HidesTokensPasswordsAndCookies) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/upload?uploadtype=examkeeper&_token=abc123",
         "https://h/upload?uploadtype=examkeeper&_token=***"},
        {"https://h/x?token=abc&fid=5", "https://h/x?token=***&fid=5"},
        {R"({"result":true,"_token":"abc123","msg":""})",
         R"({"result":true,"_token":"***","msg":""})"},
        {R"({"imAccount":{"uid":"u1","password" : "p\"w"}})",
         R"({"imAccount":{"uid":"u1","password" : "***"}})"},
        {R"({"Cookie":"a=1;b=2;"})", R"({"Cookie":"***"})"},
        // The daily signatures open the mirror manager and the log service for a day.
        {"url:[https://h/a?fid=5&enc=0a1b],err:[x]", "url:[https://h/a?fid=5&enc=***],err:[x]"},
        {R"(cb({"signToken":"c2lnbmVk","typeFlag":"1"}))",
         R"(cb({"signToken":"***","typeFlag":"1"}))"},
        {R"({"enc":"0a1b","encoding":"x"})", R"({"enc":"***","encoding":"x"})"},
        {"mytoken=1&notoken", "mytoken=***&notoken"},
        // Any name that holds a secret's word, in any case and of any kind of value.
        {R"({"accessToken":"a1","imPwd":"p2","refresh_token":42,"clientSecret":true})",
         R"({"accessToken":"***","imPwd":"***","refresh_token":"***","clientSecret":"***"})"},
        {R"({"Authorization":{"scheme":"Bearer","value":"v"},"uid":"u"})",
         R"({"Authorization":"***","uid":"u"})"},
        {R"({"list":[{"userPassword":["a","b"]}],"n":1})",
         R"({"list":[{"userPassword":"***"}],"n":1})"},
        // JSON written inside a JSON text.
        {R"({"detail":"{\"imPwd\":\"p\\\"q\",\"uid\":\"u\"}"})",
         R"({"detail":"{\"imPwd\":\"***\",\"uid\":\"u\"}"})"},
        // Header lines, also inside a text and after an escaped line break.
        {"Set-Cookie: JSESSIONID=abc; Path=/\r\nX: y", "Set-Cookie: ***\r\nX: y"},
        {R"({"mes":"Authorization: Bearer b1","h":"X-Auth-Token: t1\nCookie: sid=s1"})",
         R"({"mes":"Authorization: ***","h":"X-Auth-Token: ***\nCookie: ***"})"},
        {"err:[登录失败\r\nCookie: a=1]", "err:[登录失败\r\nCookie: ***]"},
        {"https://sso/cb?access_token=q1&lang=zh", "https://sso/cb?access_token=***&lang=zh"},
        // A member name written with escapes is the same name.
        {R"({"\u0070assword":"p1","uid":"u"})", R"({"\u0070assword":"***","uid":"u"})"},
        {R"({"im\u0050\u0077\u0064":"p2","\/token":"t"})",
         R"({"im\u0050\u0077\u0064":"***","\/token":"***"})"},
        {R"({"d":"{\"\\u0074oken\":\"t\"}"})", R"({"d":"{\"\\u0074oken\":\"***\"}"})"},
        // Line breaks may stand between a name, its colon and its value.
        {"{\"password\":\n  \"p1\",\"uid\":\"u\"}", "{\"password\":\n  \"***\",\"uid\":\"u\"}"},
        {"{\"token\"\r\n:\r\n\"t\"}", "{\"token\"\r\n:\r\n\"***\"}"},
        {R"({"d":"{\"imPwd\":\n\"p\",\"Cookie\"\r\n:\"c\"}"})",
         R"({"d":"{\"imPwd\":\n\"***\",\"Cookie\"\r\n:\"***\"}"})"},
        {"Authorization:\r\n Bearer b1\r\nX: y", "Authorization:\r\n ***\r\nX: y"},
        // Percent-encoded parameter names.
        {"https://h/x?pass%77ord=abc&fid=5", "https://h/x?pass%77ord=***&fid=5"},
        {"https://h/x?fid=5&%74%6Fken=abc", "https://h/x?fid=5&%74%6Fken=***"},
        // JSON in JSON in JSON, and one level deeper.
        {R"({"a":"{\"b\":\"{\\\"password\\\":\\\"p3\\\",\\\"n\\\":1}\"}"})",
         R"({"a":"{\"b\":\"{\\\"password\\\":\\\"***\\\",\\\"n\\\":1}\"}"})"},
        {R"({"a":"{\"b\":\"{\\\"token\\\":\\\"a\\\\\\\"b\\\",\\\"k\\\":\\\"v\\\"}\"}"})",
         R"({"a":"{\"b\":\"{\\\"token\\\":\\\"***\\\",\\\"k\\\":\\\"v\\\"}\"}"})"},
        {R"({"a":"{\"b\":\"{\\\"c\\\":\\\"{\\\\\\\"imPwd\\\\\\\":\\\\\\\"p4\\\\\\\"}\\\"}\"}","uid":"u"})",
         R"({"a":"{\"b\":\"{\\\"c\\\":\\\"{\\\\\\\"imPwd\\\\\\\":\\\\\\\"***\\\\\\\"}\\\"}\"}","uid":"u"})"},
        // A script's members, their names without quotes: the whole value goes, whatever its
        // quotes, and what follows stays.
        {R"({accessToken:"S"})", R"({accessToken:"***"})"},
        {R"({accessToken : 'S,T', uid:"u"})", R"({accessToken : '***', uid:"u"})"},
        {R"({imPwd:{"a":"}"},uid:1})", R"({imPwd:***,uid:1})"},
        {R"({"d":"{token:\"a\\\"b\",uid:\"u\"}"})", R"({"d":"{token:\"***\",uid:\"u\"}"})"},
        {R"(https://h/x?token="a b"&fid=5)", R"(https://h/x?token="***"&fid=5)"},
        // Names that only look alike stay.
        {"fun:[CCookieVisitor::Visit],tokens:[3]", "fun:[CCookieVisitor::Visit],tokens:***]"},
        {R"({"uid":"u","encoding":"utf-8","msg":"token expired"})",
         R"({"uid":"u","encoding":"utf-8","msg":"token expired"})"},
        {"{\"\\u0075id\":\"u\",\"msg\":\"a\\\\\",\"n\":\n1}",
         "{\"\\u0075id\":\"u\",\"msg\":\"a\\\\\",\"n\":\n1}"},
        {"https://h/x?fid=5&x%74=abc", "https://h/x?fid=5&x%74=abc"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(RedactSecrets(in), out) << in;
    }
}

// Every way a page, a script or an address may write a secret after its name: the whole value
// goes, whatever the quotes, blanks, comments, escapes or encoding around the name, and what
// follows it stays.
TEST(SecretRedactionTest, HidesTheWholeValueInEverySpelling) {
    const std::pair<const char*, const char*> cases[] = {
        // JSON members and script members without quotes.
        {R"({"accessToken":"S1","uid":"u"})", R"({"accessToken":"***","uid":"u"})"},
        {R"({"imPwd":["S1","S2"],"uid":"u"})", R"({"imPwd":"***","uid":"u"})"},
        {R"({accessToken:"S1",uid:"u"})", R"({accessToken:"***",uid:"u"})"},
        {R"({accessToken : 'S1', uid:"u"})", R"({accessToken : '***', uid:"u"})"},
        {R"({imPwd:{pin:"S1"},uid:1})", R"({imPwd:***,uid:1})"},
        {R"({"d":"{token:\"S1\",uid:1}"})", R"({"d":"{token:\"***\",uid:1}"})"},
        // Names in single quotes, also inside a JSON text.
        {R"({'accessToken':'S1','uid':'u'})", R"({'accessToken':'***','uid':'u'})"},
        {R"({'imPwd':['S1','S2'],'uid':'u'})", R"({'imPwd':***,'uid':'u'})"},
        {R"({'token' : "S1"})", R"({'token' : "***"})"},
        {R"({'token':'S1\'S2'})", R"({'token':'***'})"},
        {R"({"d":"{'password':'S1'}"})", R"({"d":"{'password':'***'}"})"},
        // Blanks around "=": assignments in a script.
        {R"(accessToken = "S1")", R"(accessToken = "***")"},
        {R"(var accessToken = 'S1'; go())", R"(var accessToken = '***'; go())"},
        {R"(let token="S1";)", R"(let token="***";)"},
        {"token = S1; n = 2", "token = ***; n = 2"},
        // A name without quotes before a list or at the top of the text: the list goes up to its
        // closing bracket, which stays as it does for a log field ("tokens:[3]").
        {R"({imPwd:["S1"]})", R"({imPwd:***]})"},
        {R"({uid:"u",imPwd:["S1","]",["S2"]],n:1})", R"({uid:"u",imPwd:***],n:1})"},
        {R"(password:"S1")", R"(password:"***")"},
        {R"(password : "S1")", R"(password : "***")"},
        {R"(password:["S1"])", R"(password:***])"},
        {"uid:u\r\npassword : 'S1'\r\n", "uid:u\r\npassword : '***'\r\n"},
        // Comments and escapes in or around the name.
        {R"({accessToken/**/:"S1"})", R"({accessToken/**/:"***"})"},
        {R"({/* a */ accessToken /* b */ : /* c */ "S1"})",
         R"({/* a */ accessToken /* b */ : /* c */ "***"})"},
        {R"({"accessToken"/**/:"S1"})", R"({"accessToken"/**/:"***"})"},
        {R"({access\u0054oken:"S1"})", R"({access\u0054oken:"***"})"},
        {R"({\u0074oken:"S1",uid:1})", R"({\u0074oken:"***",uid:1})"},
        {R"({'access\u0054oken':'S1'})", R"({'access\u0054oken':'***'})"},
        // Parameters, plain and percent-encoded, also inside an encoded address.
        {"https://h/x?token=S1&fid=5", "https://h/x?token=***&fid=5"},
        {R"(https://h/x?token="S1"&fid=5)", R"(https://h/x?token="***"&fid=5)"},
        {"https://h/x?%74oken=S1&fid=5", "https://h/x?%74oken=***&fid=5"},
        {"https://h/x?token%3DS1", "https://h/x?token%3D***"},
        {"https://h/cb?next=%2Fx%3Ftoken%3DS1%26fid%3D5",
         "https://h/cb?next=%2Fx%3Ftoken%3D***%26fid%3D5"},
        {"https://h/cb?next=%2Fx%253Ftoken%253DS1%2526fid%253D5&n=1",
         "https://h/cb?next=%2Fx%253Ftoken%253D***%2526fid%253D5&n=1"},
        {"https://h/x?token%3D%22S1%22%26fid%3D5", "https://h/x?token%3D%22***%22%26fid%3D5"},
        {"{\"url\":\"https://h/x?a\\u003d1\\u0026token\\u003dS1\\u0026b\\u003d2\"}",
         "{\"url\":\"https://h/x?a\\u003d1\\u0026token\\u003d***\\u0026b\\u003d2\"}"},
        {"https://h/x?data=%7B%22token%22%3A%22S1%22%2C%22n%22%3A1%7D&b=2",
         "https://h/x?data=%7B%22token%22%3A%22***%22%2C%22n%22%3A1%7D&b=2"},
        // Members named in brackets, and the daily signature as a script's member.
        {R"(z["token"] = "S1"; z['imPwd']='S2';)", R"(z["token"] = "***"; z['imPwd']='***';)"},
        {R"(params.enc = "S1"; x.encoding = "utf")", R"(params.enc = "***"; x.encoding = "utf")"},
        // Line breaks, raw or escaped in a JSON text, around a member's colon.
        {"{uid:1,\n token\n : \"S1\"}", "{uid:1,\n token\n : \"***\"}"},
        {R"({"d":"{\n  token : \"S1\"\n}"})", R"({"d":"{\n  token : \"***\"\n}"})"},
        // A value that nothing closes was cut off: the rest of the text goes.
        {R"(password:"S1)", R"(password:"***")"},
        {R"({imPwd:["S1", "S2)", R"({imPwd:***)"},
        // Header lines, also with a quoted parameter in the value.
        {"Cookie: S1\r\nX: y", "Cookie: ***\r\nX: y"},
        {"Set-Cookie: a=b; token=\"S1\"\r\nX: y", "Set-Cookie: ***\r\nX: y"},
        {R"(Authorization: Digest username="u", response="S1")", "Authorization: ***"},
        {"fun:[x],token:[a}S1],err:[y]", "fun:[x],token:***],err:[y]"},
        // Ordinary text that only holds a secret's word stays, and a word before a member's
        // colon does not take the next member's name for its value.
        {R"({"msg":"token expired","n":1})", R"({"msg":"token expired","n":1})"},
        {"it's the 'token' they want", "it's the 'token' they want"},
        {"if (token == null || token => 1) {}", "if (token == null || token => 1) {}"},
        {R"({"msg":"bad token:","password":"S1"})", R"({"msg":"bad token:***","password":"***"})"},
        {R"({"msg":"a,token:","password":"S1"})", R"({"msg":"a,token:***","password":"***"})"},
        {R"([{"msg":"bad token:"},{"n":1}])", R"([{"msg":"bad token:***"},{"n":1}])"},
        {R"({"msg":"a 'token':","password":"S1"})", R"({"msg":"a 'token':","password":"***"})"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(RedactSecrets(in), out) << in;
    }
}

} // namespace
