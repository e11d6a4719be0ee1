#pragma once

// A local stand-in for the exam platform's web services. It answers every
// service the client calls with the reply the platform gives, can be switched
// per service to the failures the client must survive, and records each
// request so tests can check what the client sent. It binds loopback only.

#include "tools/platform_sim/zip_listing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace platform_sim {

// The services of the platform, each found by the end of the request path so
// that a mirror site's path prefix ("domainPath", "panPath") still reaches it.
enum class Endpoint {
    SignOn,        // GET  /apis/login/userLogin4Uname.do
    CloudToken,    // GET  /api/token/uservalid
    CloudUpload,   // POST /upload?uploadtype=examkeeper&_token=...
    PageUpload,    // POST /exam/uploadImage (the address a page hands out)
    LoginAddress,  // GET  /cflogin/kskhdunit?fid=...
    MirrorManager, // GET  /api/unitInfo?fid=...&enc=...
    LogUpload,     // POST /qsdatas/api/examlog/upload
    UpdateInfo,    // GET  /apis/apk/apkInfos.jspx?apkid=QuillSenExamClientPc
    CrashReport,   // POST /crashfix/index.php/crashReport/uploadExternal (a report's zip)
};

// How a service answers.
enum class Fault {
    None,       // the platform's good reply
    ErrorReply, // a well-formed reply that reports failure
    Garbage,    // status 200 with a body that is not JSON
    Http500,    // status 500
    Stall,      // no answer until the stall time has passed (or the server stops)
    Redirect,   // a redirect (SetRedirect) to the same path and query at another base url
    WrongShape, // status 200 with JSON that is not the shape the service answers with
    Huge,       // status 200 with a JSON body far larger than any reply (SetHugeReplyBytes)
    Leaky,      // status 200 with a reply that reports failure and carries secrets in every
                // shape a log line could take them along (LeakyReply)
    Unanswered, // the request is taken in and held without a word (a platform that hangs with
                // its connections open) until the service's fault is switched to another kind,
                // which then answers it, or the server stops
    SlowRead,   // the request's body is read at the read rate (SetReadRate), then answered as
                // the service answers: with a small receive buffer (Options) the client's
                // socket queue fills and drains at that rate, as on a slow line
};

struct Reply {
    Reply() = default;
    Reply(int status_code, std::string body_text,
          std::string type = "application/json;charset=UTF-8",
          std::vector<std::pair<std::string, std::string>> extra_headers = {})
        : status(status_code), body(std::move(body_text)), content_type(std::move(type)),
          headers(std::move(extra_headers)) {}

    int status = 200;
    std::string body;
    std::string content_type = "application/json;charset=UTF-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

struct RecordedPart {
    std::string name;
    std::string filename; // empty for a plain field
    std::string content_type;
    std::string content; // the field's value or the uploaded bytes
    // The log service's file part unpacked: its entries in archive order,
    // none when the bytes are not a readable zip.
    std::optional<std::vector<ZipEntry>> zip_entries;
};

struct RecordedRequest {
    std::optional<Endpoint> endpoint; // none for an unknown path
    std::string method;
    std::string path;  // as sent: an absolute address when the client spoke to us as a proxy
    std::string query; // raw query text, as sent
    std::multimap<std::string, std::string> params; // decoded query parameters
    std::multimap<std::string, std::string> headers;
    std::vector<RecordedPart> parts; // multipart form parts in order
    std::size_t body_bytes = 0;
    int status = 0; // what we answered (0 while the answer is pending)

    std::string Header(const std::string& name) const; // first value or empty
    bool HasHeader(const std::string& name) const;
    std::string Param(const std::string& name) const;
    const RecordedPart* Part(const std::string& name) const;
};

// What a demo page reported of a callback the client ran in it (or of its own bridge calls:
// "called" with the bridge function's name, "error" when the bridge lacked it).
struct PageCallback {
    std::string name;  // the callback's name, e.g. "CLIENT_FORM_SIGN"
    std::string value; // the JSON (or text) the page received, as it received it
    std::string page;  // the reporting page's path
};

// A form a demo page sent in with the signature the client made for it.
struct SignedForm {
    std::string data;
    std::string type_flag;
    std::string sign_token;
    bool verified = false; // the signature holds for the data under the form key
};

// A receive buffer small enough that a slowly read upload waits in the client's socket.
inline constexpr int kSlowReadReceiveBufferBytes = 16 * 1024;

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;              // 0: any free port
    std::string tls_cert_file; // both set: serve HTTPS
    std::string tls_key_file;
    std::chrono::milliseconds stall{30000};
    // Fault::SlowRead's pace.
    std::size_t read_bytes_per_second = 64 * 1024;
    // The receive buffer of every connection (SO_RCVBUF); 0: the system's own. A small one
    // makes a slowly read request wait in the client's socket, not in ours.
    int receive_buffer_bytes = 0;
    bool log_requests = false; // one line per request on standard output
    std::string pages_folder;  // served under /pages/ when set
    // The key whose public half checks signed forms (PEM, public or private); none: no form
    // is ever verified.
    std::string form_key_file;
};

const char* EndpointName(Endpoint endpoint);
std::optional<Endpoint> EndpointFromName(const std::string& name);
std::optional<Fault> FaultFromName(const std::string& name);
const char* EndpointPath(Endpoint endpoint);
// Each service's name and path, one a line: the root page and --help show it.
std::string ServiceListing();

class PlatformSim {
public:
    explicit PlatformSim(Options options = {});
    ~PlatformSim();
    PlatformSim(const PlatformSim&) = delete;
    PlatformSim& operator=(const PlatformSim&) = delete;

    // Binds and starts serving on a thread of its own; false when the address
    // cannot be bound or the TLS files cannot be loaded.
    bool Start();
    // Ends a running stall, stops serving and joins the thread.
    void Stop();

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https), without a trailing slash.
    std::string BaseUrl() const;
    std::string Url(Endpoint endpoint) const;

    void SetFault(Endpoint endpoint, Fault fault);
    // Replaces the good reply of a service (for tables of reply bodies).
    void SetReply(Endpoint endpoint, Reply reply);
    void ClearReplies();
    // The cloud domain that the mirror manager hands out (default: our own base url).
    void SetCloudDomain(std::string domain);
    void SetStall(std::chrono::milliseconds stall);
    // The pace of Fault::SlowRead (at least 1 byte a second).
    void SetReadRate(std::size_t bytes_per_second);
    // Where Fault::Redirect sends a request: status (301, 302, 303, 307 or 308)
    // and the base url ("scheme://host:port") that takes the request's path
    // and query. Default: 302 to our own base url.
    void SetRedirect(int status, std::string target_base);
    // The size of a Fault::Huge body, sent in chunks without a length.
    void SetHugeReplyBytes(std::size_t bytes);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> Requests(Endpoint endpoint) const;
    void ClearRequests();
    // Waits until at least count requests arrived for the endpoint.
    bool WaitForRequests(Endpoint endpoint, std::size_t count,
                         std::chrono::milliseconds timeout) const;

    // The demo pages report every callback they receive to "/exam/demo/callback"; these are
    // the reports in arrival order ("/exam/demo/callbacks" serves the same list as JSON).
    std::vector<PageCallback> PageCallbacks() const;
    // Waits for the first report of that name; none when it did not come in time.
    std::optional<PageCallback> WaitForPageCallback(const std::string& name,
                                                    std::chrono::milliseconds timeout) const;
    void ClearPageCallbacks();
    // The forms the demo pages sent in after the client signed them, in arrival order.
    std::vector<SignedForm> SignedForms() const;

private:
    void HandlePageCallback(httplib::Response& response, const std::string& body, bool too_large);
    void HandleSignedForm(httplib::Response& response, const std::string& body, bool too_large);
    enum class Body { Whole, CutShort };
    void Handle(const httplib::Request& request, httplib::Response& response,
                std::vector<RecordedPart> parts, std::size_t body_bytes, Body body = Body::Whole);
    Reply GoodReply(Endpoint endpoint, const httplib::Request& request) const;
    Reply ErrorReply(Endpoint endpoint) const;
    // Waits for the stall time; false when the server is stopping.
    bool StallWait();
    // The pace for a request to this path when its service reads slowly; none otherwise.
    std::optional<std::size_t> SlowReadRate(const std::string& path) const;
    // Waits until bytes read since started keep to the rate; false when the server is
    // stopping.
    bool PaceRead(std::chrono::steady_clock::time_point started, std::size_t bytes,
                  std::size_t bytes_per_second);
    // Holds a request while its service stays Unanswered; the fault it was switched to, or
    // none when the server is stopping.
    std::optional<Fault> HoldUnanswered(Endpoint endpoint);

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listen_ended_{false};
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<Endpoint, Fault> faults_;
    std::map<Endpoint, Reply> replies_;
    std::string cloud_domain_;
    int redirect_status_ = 302;
    std::string redirect_base_;
    std::size_t huge_reply_bytes_ = 64 * 1024 * 1024;
    std::vector<RecordedRequest> requests_;
    std::vector<PageCallback> page_callbacks_;
    std::vector<SignedForm> signed_forms_;
    mutable std::uint64_t next_object_id_ = 1;
};

} // namespace platform_sim
