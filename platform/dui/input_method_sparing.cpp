#include "platform/dui/input_method_sparing.h"

#include "platform/dui/input_method_buses.h"
#include "platform/dui/input_method_program.h"
#include "platform/dui/input_method_window_rules.h"
#include "platform/dui/report_folder.h"
#include "platform/dui/x_client_ids.h"
#include "platform/dui/x_client_processes.h"
#include "platform/dui/x_desktop_reader.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace dui {

namespace {

using namespace std::chrono_literals;

// A line about one window is written once; should the window come back under the same id, not
// again within this long.
constexpr auto kLineMemory = 10s;

// The program file the process runs (/proc/PID/exe), empty when it is gone.
std::string ProgramOf(pid_t pid) {
    char target[4096];
    const ssize_t length =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// When the process started (field 22 of /proc/PID/stat): another process of the same id has
// another start.
unsigned long long StartTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces: the fields are counted after its end.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    // Fields 3 to 21, then the start time.
    for (int i = 3; i <= 21 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

// The process's mappings that run code, as one text: it changes when the process maps code.
std::string MappedCodeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string code;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        fields >> range >> perms;
        if (perms.size() >= 3 && perms[2] == 'x') {
            code += line;
            code += '\n';
        }
    }
    return code;
}

// Where the window is, in the root's coordinates; nothing when it is gone.
std::optional<ScreenRect> RectOf(::_XDisplay* display, unsigned long window) {
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = None;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) ==
            0) {
        return std::nullopt;
    }
    return ScreenRect{x, y, attributes.width, attributes.height};
}

std::string Place(const ScreenRect& rect) {
    return Geometry(rect.x, rect.y, rect.width, rect.height);
}

} // namespace

InputMethodSparing::InputMethodSparing(ReportFolder& reports)
    : reports_(reports), buses_(std::make_unique<InputMethodBuses>()) {}

InputMethodSparing::~InputMethodSparing() = default;

void InputMethodSparing::BeginLook(::_XDisplay*, unsigned long exam) {
    clients_.reset();
    exam_ = exam;
}

const XClientProcesses& InputMethodSparing::Clients(::_XDisplay* display) {
    if (!clients_) {
        clients_ = std::make_unique<XClientProcesses>(display);
        // The windows of clients that left are gone (their ids may come back for another
        // client's), and so are processes without a connection.
        if (clients_->Known()) {
            std::erase_if(windows_, [&](const auto& entry) {
                return !clients_->Connected(ClientBaseOf(display, entry.first));
            });
            std::erase_if(processes_, [&](const auto& entry) {
                return clients_->ConnectionsOf(entry.first) == 0;
            });
        }
        const auto exam = exam_ != 0 ? RectOf(display, exam_) : std::nullopt;
        exam_rect_ = exam.value_or(ScreenRect{0, 0, DisplayWidth(display, DefaultScreen(display)),
                                              DisplayHeight(display, DefaultScreen(display))});
    }
    return *clients_;
}

void InputMethodSparing::Forget() {
    clients_.reset();
    windows_.clear();
    processes_.clear();
}

const InputMethodSparing::ProcessRecord* InputMethodSparing::Judge(pid_t pid, int connections) {
    const unsigned long long start = StartTimeOf(pid);
    std::string code = MappedCodeOf(pid);
    auto it = processes_.find(pid);
    if (it != processes_.end() && it->second.start_time == start &&
        it->second.connections == connections && it->second.mapped_code == code) {
        return &it->second;
    }
    ProcessRecord record;
    record.start_time = start;
    record.connections = connections;
    record.mapped_code = std::move(code);
    InputMethodProcessFacts facts;
    if (const auto program = ReadProgramFacts(pid)) {
        facts.program = *program;
    }
    record.program = facts.program.path;
    facts.loaded = ReadLoadedFiles(pid);
    facts.x_connections = connections;
    // The bus is asked only when everything else holds (it takes longest).
    facts.bus_name = BusNameHeld::Held;
    if (!WhyNotInputMethodProcess(facts)) {
        facts.bus_name = buses_->NameHeld(*InputMethodProgramOf(facts.program.path), pid);
    }
    record.why_not = WhyNotInputMethodProcess(facts);
    return &(processes_[pid] = std::move(record));
}

void InputMethodSparing::Refuse(WindowRecord& record, unsigned long window, pid_t pid,
                                const std::string& program, const ScreenRect& place,
                                const std::string& why) {
    record.refused = true;
    if (record.refusal_written) {
        return;
    }
    record.refusal_written = true;
    reports_.ReportOnce("input method refused " + std::to_string(pid) + " " + Hex(window),
                        "a window of " + program + " (process " + std::to_string(pid) + ", " +
                            Place(place) + ") is not spared as the input method's: " + why + " (" +
                            Hex(window) + ")",
                        kLineMemory);
}

bool InputMethodSparing::Spares(::_XDisplay* display, unsigned long window) {
    if (display == nullptr || window == None) {
        return false;
    }
    const XClientProcesses& clients = Clients(display);
    const auto pid = clients.ProcessOf(window);
    const unsigned long long start = pid ? StartTimeOf(*pid) : 0;
    WindowRecord& record = windows_[window];
    if (record.pid != pid.value_or(0) || record.start_time != start) {
        record = WindowRecord{};
        record.pid = pid.value_or(0);
        record.start_time = start;
    }
    if (!pid) {
        record.refused = true;
        return false;
    }
    const std::string program = ProgramOf(*pid);
    if (record.refused) {
        // A window refused as another program's whose process has become the input method's
        // program since (it ran another program first): refused all the same, and said so once.
        if (!record.refusal_written && !record.refused_program.empty() &&
            program != record.refused_program && InputMethodProgramOf(program) != nullptr) {
            if (const auto place = RectOf(display, window)) {
                Refuse(record, window, *pid, program, *place,
                       "it was the window of " + record.refused_program + " first");
            }
        }
        return false;
    }
    // Most windows are of programs that are no input method's at all: they are refused at once,
    // without a line (they never asked to be spared).
    if (InputMethodProgramOf(program) == nullptr) {
        record.refused = true;
        record.refused_program = program;
        return false;
    }
    const auto place = RectOf(display, window);
    if (!place) {
        return false;
    }
    const ProcessRecord* process = Judge(*pid, clients.ConnectionsOf(*pid));
    if (process->why_not) {
        Refuse(record, window, *pid, process->program, *place, *process->why_not);
        return false;
    }
    if (const auto why = WhyNotCandidateListSize(*place, exam_rect_)) {
        Refuse(record, window, *pid, process->program, *place, *why);
        return false;
    }
    if (!record.spare_written) {
        record.spare_written = true;
        reports_.ReportOnce("input method spared " + std::to_string(*pid) + " " + Hex(window),
                            "the input method's window of " + process->program + " (process " +
                                std::to_string(*pid) + ", " + Place(*place) +
                                ") stands over the window",
                            kLineMemory);
    }
    return true;
}

} // namespace dui
