/*
 * Opens a camera, a video file or a picture sequence through FFmpeg and turns each read into a
 * mirrored BGR cv::Mat of at most 640x480. OpenCameraFromFFMpeg clears old state, allocates frames
 * and packet in Init, and lets OpenCameraByFFMpeg try both ways of OpenInputOperate, which picks
 * the source with ChooseInput, before it builds the decoder and scaler. It then waits for a first
 * decoded frame, after which ReadCameraStream decodes one packet per call. The calls that can
 * block on the input are preceded by MarkReadStart, so interrupt_cb can measure the wait against
 * timeoutUs_ and also abort on stop_. ReleaseAll and CloseInput undo all of this and leave the
 * object ready for the next open.
 */
#include "proctoring/ffmpeg_manage.h"

#include "foundation/ascii_case.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "platform/camera/camera_device.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// These are the same files the header's two RepeatedLogLimiter members write to.
constexpr wchar_t kErrLog[] = L"ffmpeg_err.txt";
constexpr wchar_t kDebugLog[] = L"ffmpeg_debug.txt";

// Written before every call that may block and read by the interrupt callback.
std::atomic<int64_t> g_readStartUs{0};

// There is one clock for every CFFMpegManage in the process, so each interrupt callback measures
// from the latest mark made by any instance.
void MarkReadStart() {
    g_readStartUs = av_gettime();
}

// Cameras that last opened by index: the next open of such a name tries the index first.
std::mutex g_vfwNamesLock;
// Shared by all instances and touched only under g_vfwNamesLock.
std::vector<std::string> g_vfwNames;

// The buffer of AV_ERROR_MAX_STRING_SIZE bytes starts zero-filled and receives av_strerror's text
// for the log lines.
std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// The constructor installs this for the whole process. Only messages at AV_LOG_FATAL or more
// severe (lower level numbers) reach WriteFfmpegLog, so FFmpeg's errors, warnings and info lines
// are dropped.
void FfmpegLogCallback(void* object, int level, const char* format, va_list args) {
    if (level <= AV_LOG_FATAL) {
        WriteFfmpegLog(object, level, format, args);
    }
}

// Runs one step of the back-end, logging an escaping exception the way the
// step's failures are logged; the step then counts as failed.
template <typename Body> bool Guarded(const char* function, Body&& body) {
    // The body's result is passed through unchanged, and any exception turns it into false after
    // one line in kErrLog.
    try {
        return body();
    } catch (const std::bad_alloc& e) {
        // std::bad_alloc and filesystem_error are caught before std::exception because both derive
        // from it, and that handler would otherwise take them under the generic label.
        WriteLog(kErrLog, FormatString("fun:[%s],CMemoryException|异常,lasterr:[%d],err:[%s]\n",
                                       function, errno, e.what()));
    } catch (const std::filesystem::filesystem_error& e) {
        WriteLog(kErrLog, FormatString("fun:[%s],CFileException|异常,lasterr:[%d],err:[%s]\n",
                                       function, errno, e.what()));
    } catch (const std::exception& e) {
        // The what() text is cut to 1024 characters before it is formatted.
        WriteLog(kErrLog, FormatString("fun:[%s],CException|异常,lasterr:[%d],err:[%s]\n", function,
                                       errno, std::string(e.what()).substr(0, 1024).c_str()));
    } catch (...) {
        WriteLog(kErrLog, FormatString("fun:[%s],未知异常,lasterr:[%d]\n", function, errno));
    }
    return false;
}

// The extension is lowered before the comparison, so "photo.JPG" counts, while "clip.mp4" and a
// name without an extension do not.
bool IsStillImage(const std::string& path) {
    const std::string extension = AsciiLower(std::filesystem::path(path).extension().string());
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" ||
           extension == ".bmp";
}

// A null format lets avformat_open_input probe the input. The caller frees options after the open,
// and loopsAtEnd asks ReadCameraStream to seek back at end of file.
struct InputChoice {
    const AVInputFormat* format = nullptr;
    std::string url;
    AVDictionary* options = nullptr;
    bool loopsAtEnd = false;
    std::string script; // the concat script of a picture sequence
};

// A concat script naming each step's picture once per frame. Names are quoted
// (a quote inside closes, escapes and reopens the quoting) and given the
// "file:" protocol, so that no picture name is read as another protocol.
std::string ConcatScript(const std::vector<qs::camera::SequenceStep>& steps) {
    // Each picture is repeated step.frames times, and each entry lasts one frame period, so a step
    // with zero or fewer frames adds nothing. A picture named it's.png becomes the entry file
    // 'file:it'\''s.png'.
    std::string script = "ffconcat version 1.0\n";
    // std::to_string prints the period with six decimals.
    const std::string seconds = std::to_string(1.0 / qs::camera::kSequenceFramesPerSecond);
    for (const qs::camera::SequenceStep& step : steps) {
        std::string quoted = "'file:";
        for (char c : step.picture) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        quoted += "'";
        for (int i = 0; i < step.frames; ++i) {
            script += "file " + quoted + "\nduration " + seconds + "\n";
        }
    }
    return script;
}

// Where a device is read from. A device node goes to the "v4l2" input as a
// plain path; a file camera's path is given the "file:" protocol, so that a
// name with a colon is never read as another protocol.
InputChoice ChooseInput(const qs::camera::CameraDevice& device) {
    InputChoice choice;
    // A V4L2 device takes precedence over the sequence and path checks below. Its format stays
    // null when FFmpeg has no v4l2 input, and OpenInputOperate reports that case.
    if (device.kind == qs::camera::DeviceKind::V4l2) {
        choice.format = av_find_input_format("v4l2");
        choice.url = device.path;
        return choice;
    }
    // The url is only a label here, since UseScript hands the script in through a custom reader
    // and nothing is opened under that name.
    if (!device.sequence.empty()) {
        choice.format = av_find_input_format("concat");
        choice.url = "sequence";
        choice.script = ConcatScript(device.sequence);
        // The script is ours and names absolute pictures only.
        av_dict_set(&choice.options, "safe", "0", 0);
        // The concat input ends after the last picture, so ReadCameraStream replays the sequence
        // from its first picture.
        choice.loopsAtEnd = true;
        return choice;
    }
    // This is checked before the file case, so such a path gets neither the file: prefix nor a
    // forced format.
    if (device.path.find("://") != std::string::npos) {
        choice.url = device.path; // a stream on loopback, as tests and the demo use
        return choice;
    }
    choice.url = "file:" + device.path;
    // A still picture is served by image2 looping over its one file at 25 frames a second, so it
    // never reaches end of file and loopsAtEnd stays false. Other files are probed and rewound by
    // ReadCameraStream.
    if (IsStillImage(device.path)) {
        choice.format = av_find_input_format("image2");
        av_dict_set(&choice.options, "loop", "1", 0);
        av_dict_set(&choice.options, "framerate", "25", 0);
    } else {
        choice.loopsAtEnd = true;
    }
    return choice;
}

} // namespace

// Registers the devices, v4l2 among them, and installs the process-wide log filter; each
// construction does both again.
CFFMpegManage::CFFMpegManage() {
    avdevice_register_all();
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    av_log_set_callback(FfmpegLogCallback);
}

CFFMpegManage::~CFFMpegManage() {
    CloseCamera();
}

// Serves script_ to the concat input from scriptOffset_ onward, at most size bytes at a time, and
// then answers AVERROR_EOF. A 10000-byte script read through the 4096-byte buffer arrives as 4096,
// 4096 and 1808 bytes, and a negative size copies nothing.
int CFFMpegManage::ReadScript(void* object, uint8_t* buffer, int size) {
    auto* self = static_cast<CFFMpegManage*>(object);
    const size_t left = self->script_.size() - self->scriptOffset_;
    if (left == 0) {
        return AVERROR_EOF;
    }
    const size_t count = std::min(left, static_cast<size_t>(std::max(size, 0)));
    std::copy_n(self->script_.data() + self->scriptOffset_, count, buffer);
    self->scriptOffset_ += count;
    return static_cast<int>(count);
}

// Must run after InitFormatContext and before avformat_open_input, because it writes the pb of
// formatContext_.
bool CFFMpegManage::UseScript(std::string script) {
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr) {
        return false;
    }
    // The context is read-only (write flag 0) and has no seek callback, and its opaque is this, so
    // ReadScript can find script_.
    scriptIo_ = avio_alloc_context(buffer, kBufferSize, 0, this, &CFFMpegManage::ReadScript,
                                   nullptr, nullptr);
    // Until avio_alloc_context succeeds, the buffer is still ours, so it is freed here.
    if (scriptIo_ == nullptr) {
        av_free(buffer);
        return false;
    }
    script_ = std::move(script);
    scriptOffset_ = 0;
    formatContext_->pb = scriptIo_;
    // Marks pb as owned by the caller, so avformat_close_input leaves it for CloseInput to free.
    formatContext_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

// Answers 1 when no object is given, on a stop request, or once more than timeoutUs_ microseconds
// have passed since the last MarkReadStart. With a 5 s time-out, a read marked at t and still
// waiting at t+5.1 s is aborted.
int CFFMpegManage::interrupt_cb(void* object) {
    auto* self = static_cast<CFFMpegManage*>(object);
    if (self == nullptr || self->stop_) {
        return 1;
    }
    if (av_gettime() - g_readStartUs.load() > self->timeoutUs_.load()) {
        // Only a flag here: FFmpeg polls this often, so the log line is
        // written by the caller once the call has returned.
        self->timedOut_ = true;
        return 1;
    }
    return 0;
}

// Allocates the decode frame, the BGR frame and the packet in that order. On a failure the ones
// already made stay set, and the ReleaseAll that OpenCameraFromFFMpeg runs after a failed open
// frees them.
bool CFFMpegManage::Init() {
    return Guarded("CFFMpegManage::Init", [&] {
        const char* failure = nullptr;
        if ((frame_ = av_frame_alloc()) == nullptr) {
            failure = "fram|av_frame_alloc()|failure";
        } else if ((bgrFrame_ = av_frame_alloc()) == nullptr) {
            failure = "rgb|av_frame_alloc()|failure";
        } else if ((packet_ = av_packet_alloc()) == nullptr) {
            failure = "av_packet_alloc()|failure";
        }
        if (failure != nullptr) {
            WriteLog(kErrLog, FormatString("fun:[%s],lasterr:[%d],err:[%s]\n",
                                           "CFFMpegManage::Init", errno, failure));
            return false;
        }
        return true;
    });
}

bool CFFMpegManage::InitFormatContext() {
    formatContext_ = avformat_alloc_context();
    if (formatContext_ == nullptr) {
        WriteLog(kErrLog, FormatString("fun:[%s],lasterr:[%d],err:[%s]\n",
                                       "CFFMpegManage::InitFormatContext", errno,
                                       "avformat_alloc_context()|failure"));
        return false;
    }
    // Non-blocking reads, together with the interrupt callback that gets this object as opaque,
    // let a hung device be abandoned.
    formatContext_->flags |= AVFMT_FLAG_NONBLOCK;
    formatContext_->interrupt_callback.callback = &CFFMpegManage::interrupt_cb;
    formatContext_->interrupt_callback.opaque = this;
    // A probesize of 102400 bytes and a max_analyze_duration of 1000000 microseconds (one second
    // in AV_TIME_BASE units) bound how much avformat_find_stream_info reads before it answers.
    formatContext_->probesize = 102400;
    formatContext_->max_analyze_duration = 1000000;
    return true;
}

bool CFFMpegManage::OpenInputOperate(int way, const std::string& name, int index,
                                     const std::string& devicePath) {
    // Way 1 looks the device up by path, or by name when no path is given, and takes the first
    // match. Any other way takes devices[index] of a fresh enumeration.
    return Guarded("CFFMpegManage::OpenInputOperate", [&] {
        // Starts the clock for the whole attempt, enumeration included.
        MarkReadStart();
        if (!InitFormatContext()) {
            return false;
        }
        // pending holds the failure line, which is written at the end, just before the context is
        // torn down.
        std::string pending;
        const std::vector<qs::camera::CameraDevice> devices = qs::camera::ListCaptureDevices();
        std::optional<qs::camera::CameraDevice> device;
        if (way == 1) {
            for (const qs::camera::CameraDevice& candidate : devices) {
                if (devicePath.empty() ? candidate.name == name : candidate.path == devicePath) {
                    device = candidate;
                    break;
                }
            }
            if (!device) {
                pending = FormatString("fun:[%s],lasterr:[%d],err:[%s]\n",
                                       "CFFMpegManage::OpenInputOperate", errno,
                                       "dshow|av_find_input_format()|failure");
            }
        } else if (index < 0 || index >= static_cast<int>(devices.size())) {
            pending = FormatString("fun:[%s],err:[%s]\n", "CFFMpegManage::OpenInputOperate",
                                   "vfw|设备索引无效");
        } else {
            WriteLog(kErrLog, FormatString("fun:[%s],vfw-设备索引:[%d]\n",
                                           "CFFMpegManage::OpenInputOperate", index));
            device = devices[static_cast<size_t>(index)];
        }
        int code = 0;
        if (device) {
            InputChoice input = ChooseInput(*device);
            // Only a V4L2 device fails on a null format; the other kinds may leave it null on
            // purpose so that FFmpeg probes.
            if (device->kind == qs::camera::DeviceKind::V4l2 && input.format == nullptr) {
                pending = FormatString("fun:[%s],lasterr:[%d],err:[%s]\n",
                                       "CFFMpegManage::OpenInputOperate", errno,
                                       "v4l2|av_find_input_format()|failure");
            } else if (!input.script.empty() && !UseScript(std::move(input.script))) {
                av_dict_free(&input.options);
                pending = FormatString("fun:[%s],lasterr:[%d],err:[%s]\n",
                                       "CFFMpegManage::OpenInputOperate", errno,
                                       "sequence|avio_alloc_context()|failure");
            } else {
                // Marked again so that the time spent on enumeration is not counted against the
                // open.
                MarkReadStart();
                // On failure avformat_open_input frees the context and nulls formatContext_, so
                // the CloseInput below has only the script reader left to free.
                code = avformat_open_input(&formatContext_, input.url.c_str(), input.format,
                                           &input.options);
                // Options the input did not consume come back in the dictionary and are dropped
                // here.
                av_dict_free(&input.options);
                if (code != 0) {
                    pending = FormatString("fun:[%s],lasterr:[%d],code:[%d],codeMsg:[%s],name:[%s],"
                                           "way:[%d],err:[%s]\n",
                                           "CFFMpegManage::OpenInputOperate", errno, code,
                                           ErrorText(code).c_str(), input.url.c_str(), way,
                                           "avformat_open_input()|failure");
                } else {
                    loopsAtEnd_ = input.loopsAtEnd;
                }
            }
        }
        // A way 1 miss and a bad index both leave device empty, with pending already set.
        const bool ok = device && pending.empty();
        if (ok) {
            WriteLog(kErrLog,
                     FormatString("fun:[%s],lasterr:[%d],code:[%d],name:[%s],way:[%d],打开成功\n",
                                  "CFFMpegManage::OpenInputOperate", errno, code, name.c_str(),
                                  way));
        } else {
            WriteLog(kErrLog, pending);
            // Drops the half-made context so that the other way starts again from
            // InitFormatContext.
            CloseInput();
        }
        return ok;
    });
}

bool CFFMpegManage::OpenCameraByFFMpeg(const std::string& name, int index,
                                       const std::string& devicePath) {
    return Guarded("CFFMpegManage::OpenCameraByFFMpeg", [&] {
        // Way 1 is tried first only when GetIsDShow() is true, and even then not for a name that
        // last opened by index.
        int way = CPublicFunction::GetIsDShow() ? 1 : 0;
        if (way == 1) {
            std::lock_guard lock(g_vfwNamesLock);
            // The name is taken out when found, so it stays listed only if way 0 succeeds again
            // and pushes it back below. If the open instead succeeds by way 1, later opens try the
            // name first again.
            const auto found = std::find(g_vfwNames.begin(), g_vfwNames.end(), name);
            if (found != g_vfwNames.end()) {
                g_vfwNames.erase(found);
                way = 0;
            }
        }
        if (!OpenInputOperate(way, name, index, devicePath)) {
            // 1 - way swaps 0 and 1, so the second call tries the other way with the same
            // arguments.
            way = 1 - way;
            if (!OpenInputOperate(way, name, index, devicePath)) {
                WriteLog(kErrLog, FormatString("fun:[%s],lasterr:[%d],code:[%d],err:[%s]\n",
                                               "CFFMpegManage::OpenCameraByFFMpeg", errno, 0,
                                               "OpenInputOperate|两种方式打开都失败了"));
                return false;
            }
        }
        // The name is recorded even when way 0 was the first choice because GetIsDShow() was
        // false.
        if (way == 0) {
            std::lock_guard lock(g_vfwNamesLock);
            g_vfwNames.push_back(name);
        }

        // Every early false leaves whatever was built for the ReleaseAll in OpenCameraFromFFMpeg
        // to free.
        int code = 0;
        auto fail = [&](const char* text) {
            WriteLog(kErrLog,
                     FormatString("fun:[%s],way:[%d],lasterr:[%d],code:[%d],err:[%s]\n",
                                  "CFFMpegManage::OpenCameraByFFMpeg", way, errno, code, text));
            return false;
        };
        auto step = [](const char* call, bool start) {
            WriteLog(kDebugLog, FormatString("%s|%s\n", call, start ? "start" : "end"));
        };
        if (formatContext_ == nullptr) {
            return fail("m_pFormatCtx is null");
        }
        // An I/O error that the open already recorded is reported before the streams are probed.
        if (formatContext_->pb != nullptr && formatContext_->pb->error < 0) {
            code = formatContext_->pb->error;
            WriteLog(kErrLog,
                     FormatString("fun:[%s],way:[%d],lasterr:[%d],code:[%d],codeMsg:[%s]\n",
                                  "CFFMpegManage::OpenCameraByFFMpeg", way, errno, code,
                                  ErrorText(code).c_str()));
            return false;
        }
        // Restarts the time-out clock, since stream probing may read up to the limits set in
        // InitFormatContext.
        MarkReadStart();
        step("avformat_find_stream_info", true);
        code = avformat_find_stream_info(formatContext_, nullptr);
        step("avformat_find_stream_info", false);
        if (code < 0) {
            WriteLog(
                kErrLog,
                FormatString("fun:[%s],way:[%d],lasterr:[%d],code:[%d],codeMsg:[%s],err:[%s]\n",
                             "CFFMpegManage::OpenCameraByFFMpeg", way, errno, code,
                             ErrorText(code).c_str(), "avformat_find_stream_info()|failure"));
            return false;
        }
        step("av_find_best_stream", true);
        // The result is a stream index when it is non-negative and an error code otherwise, which
        // is why it serves as both.
        code = av_find_best_stream(formatContext_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        step("av_find_best_stream", false);
        if (code < 0) {
            return fail("index not find");
        }
        videoStreamIndex_ = code;
        const AVCodecParameters* parameters = formatContext_->streams[code]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        if (decoder == nullptr) {
            return fail("avcodec_find_decoder()|failure");
        }
        codecContext_ = avcodec_alloc_context3(decoder);
        if (codecContext_ == nullptr ||
            avcodec_parameters_to_context(codecContext_, parameters) < 0) {
            return fail("AVCodecContext is NULL");
        }
        // tune is requested from the decoder's private options; a decoder without that option
        // returns an error here, and the error is ignored.
        if (codecContext_->priv_data != nullptr) {
            av_opt_set(codecContext_->priv_data, "tune", "zerolatency", 0);
        }
        step("avcodec_open2", true);
        code = avcodec_open2(codecContext_, decoder, nullptr);
        step("avcodec_open2", false);
        if (code < 0) {
            WriteLog(kErrLog,
                     FormatString("fun:[%s],way:[%d],lasterr:[%d],code:[%d],codeMsg[%s],err:[%s]\n",
                                  "CFFMpegManage::OpenCameraByFFMpeg", way, errno, code,
                                  ErrorText(code).c_str(), "avcodec_open2()|failure"));
            return false;
        }
        sourceWidth_ = codecContext_->width;
        sourceHeight_ = codecContext_->height;
        const int pixelFormat = codecContext_->pix_fmt;
        const std::string sizes =
            FormatString("sw:[%d],sh:[%d],fmt:[%d]\n", sourceWidth_, sourceHeight_, pixelFormat);
        WriteLog(kErrLog, sizes);
        WriteLog(kDebugLog, sizes);
        // The scaler needs a positive size and a real pixel format, and AV_PIX_FMT_NONE is -1.
        if (sourceWidth_ <= 0 || sourceHeight_ <= 0 || pixelFormat < 0) {
            WriteLog(kErrLog,
                     FormatString("fun:[%s],way:[%d],lasterr:[%d],code:[%d],wh:[%d,%d],err:[%s]\n",
                                  "CFFMpegManage::OpenCameraByFFMpeg", way, errno, code,
                                  sourceWidth_, sourceHeight_,
                                  "宽高存在为0的情况,或者pix_fmt为-1"));
            return false;
        }
        // Each side is clamped on its own, so the aspect ratio is not kept: 1280x720 becomes
        // 640x480, 800x400 becomes 640x400, and 320x240 stays as it is.
        outputWidth_ = std::min(sourceWidth_, 640);
        outputHeight_ = std::min(sourceHeight_, 480);
        // Alignment 1 gives packed rows, so 640x480 in BGR24 needs 640*480*3 = 921600 bytes.
        bufferSize_ = av_image_get_buffer_size(AV_PIX_FMT_BGR24, outputWidth_, outputHeight_, 1);
        if (bufferSize_ <= 0) {
            return fail("avpicture_get_size返回为0");
        }
        buffer_ = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(bufferSize_)));
        if (buffer_ == nullptr) {
            return fail("buff|av_malloc()|failure");
        }
        // bgrFrame_ owns no pixels; its planes point into buffer_, which ReleaseAll frees.
        av_image_fill_arrays(bgrFrame_->data, bgrFrame_->linesize, buffer_, AV_PIX_FMT_BGR24,
                             outputWidth_, outputHeight_, 1);
        step("sws_getContext", true);
        // Scales from the source size and format to the clamped BGR size with bicubic filtering,
        // and ReadCameraStream feeds it only frames of exactly the source size.
        scaler_ =
            sws_getContext(sourceWidth_, sourceHeight_, codecContext_->pix_fmt, outputWidth_,
                           outputHeight_, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        step("sws_getContext", false);
        if (scaler_ == nullptr) {
            return fail("sws_getContext()|failure");
        }
        return true;
    });
}

bool CFFMpegManage::OpenCameraFromFFMpeg(const std::string& name, int index,
                                         const std::string& devicePath) {
    // Keeps a stop request that came before this open, so the open ends at once.
    ReleaseAll();
    // The time-out is read here, once: the interrupt callback must not touch the disk.
    timeoutUs_ = static_cast<int64_t>(CPublicFunction::GetFfmpegTimeout()) * 1000000;
    // stop_ is checked first, so an earlier RequestStop skips the open entirely.
    if (stop_ || !Init() || !OpenCameraByFFMpeg(name, index, devicePath)) {
        ReleaseAll();
        return false;
    }
    bool ok = false;
    // Up to 51 reads, 40 ms apart (about two seconds of sleeping plus read time), must yield one
    // decoded image, after which the camera stays open for ReadCameraStream.
    for (int i = 0; i <= 50 && !stop_; ++i) {
        const CameraFrame frame = ReadCameraStream();
        // Only status 0 carries an image, so this waits for a frame that was actually decoded.
        if (frame.status != 1 && !frame.image.empty()) {
            ok = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // A stop that arrives together with the first frame still discards the open.
    if (!ok || stop_) {
        ReleaseAll();
        return false;
    }
    return true;
}

// Status 1 means no image this time (nothing decoded yet, a skipped packet or a failure), 2 means
// the input's I/O context reports an error, and 0 carries the mirrored image. An exception leaves
// status at 1.
CameraFrame CFFMpegManage::ReadCameraStream() {
    CameraFrame result;
    result.status = 1;
    Guarded("CFFMpegManage::ReadCameraStream", [&] {
        readProgress_.Write("ReadCameraStream|enter\n");
        std::string pending;
        // Any null member means the camera is not open, so the read only logs a failure.
        if (formatContext_ == nullptr || codecContext_ == nullptr || scaler_ == nullptr ||
            frame_ == nullptr || bgrFrame_ == nullptr || buffer_ == nullptr || packet_ == nullptr) {
            pending = FormatString("fun:[%s],err:[%s]\n", "CFFMpegManage::ReadCameraStream",
                                   "未初始化或初始化失败");
        } else {
            MarkReadStart();
            // Cleared on each read so that the flag reports only an abort of this read.
            timedOut_ = false;
            int code = av_read_frame(formatContext_, packet_);
            // The read that triggers the seek returns no image, and the first frame after the
            // rewind comes on the next call. Flushing drops the decoder state left from the end of
            // the file.
            if (code == AVERROR_EOF && loopsAtEnd_) {
                // A file camera plays again from its start.
                avformat_seek_file(formatContext_, -1, INT64_MIN, 0, INT64_MAX, 0);
                avcodec_flush_buffers(codecContext_);
            } else if (code < 0) {
                if (timedOut_) {
                    WriteLog(kErrLog, FormatString("fun:[%s],read time out\n", "interrupt_cb"));
                }
                pending = FormatString("fun:[%s],lasterr:[%d],code:[%d],codeMsg:[%s],err:[%s]",
                                       "CFFMpegManage::ReadCameraStream", errno, code,
                                       ErrorText(code).c_str(), "av_read_frame()|failure");
                // Only an error on the I/O context itself raises the status to 2; other read
                // failures stay at 1.
                if (formatContext_->pb != nullptr && formatContext_->pb->error < 0) {
                    const int ioError = formatContext_->pb->error;
                    pending += FormatString(",pbcode:[%d],pbCodeMsg:[%s]\n", ioError,
                                            ErrorText(ioError).c_str());
                    result.status = 2;
                } else {
                    pending += "\n";
                }
            } else if (packet_->stream_index != videoStreamIndex_) {
                pending = FormatString("fun:[%s],lasterr:[%d],code:[%d],err:[%s]\n",
                                       "CFFMpegManage::ReadCameraStream", errno,
                                       packet_->stream_index, "steam index 不匹配");
            } else {
                // One packet goes in and at most one frame comes out per call. EAGAIN means the
                // decoder still holds output and is not a failure, and when no frame is ready the
                // status simply stays 1.
                code = avcodec_send_packet(codecContext_, packet_);
                if (code < 0 && code != AVERROR(EAGAIN)) {
                    pending =
                        FormatString("fun:[%s],lasterr:[%d],code:[%d],codeMsg:[%s],err:[%s]\n",
                                     "CFFMpegManage::ReadCameraStream", errno, code,
                                     ErrorText(code).c_str(), "avcodec_decode_video2()|failure");
                } else if (avcodec_receive_frame(codecContext_, frame_) == 0) {
                    // A frame whose size differs from the size the scaler was built for is dropped
                    // without an image.
                    if (frame_->width == sourceWidth_ && frame_->height == sourceHeight_) {
                        sws_scale(scaler_, frame_->data, frame_->linesize, 0, sourceHeight_,
                                  bgrFrame_->data, bgrFrame_->linesize);
                        cv::Mat image = cv::Mat::zeros(outputHeight_, outputWidth_, CV_8UC3);
                        // The copy goes row by row through linesize, so it would still work if the
                        // rows of bgrFrame_ were padded.
                        for (int row = 0; row < outputHeight_; ++row) {
                            std::copy_n(bgrFrame_->data[0] + row * bgrFrame_->linesize[0],
                                        outputWidth_ * 3, image.ptr<uint8_t>(row));
                        }
                        // Flip code 1 mirrors around the vertical axis, swapping left and right.
                        cv::flip(image, result.image, 1);
                        result.status = 0;
                    }
                    av_frame_unref(frame_);
                }
            }
            // Each read drops its packet reference, whatever the outcome.
            av_packet_unref(packet_);
        }
        readProgress_.Write("ReadCameraStream|leave\n");
        // Failures go through the limiter, so a failure that repeats on every read is logged once
        // and then counted.
        if (!pending.empty()) {
            readFailures_.Write(pending);
        }
        return true;
    });
    return result;
}

// Frees the input and any script reader; it runs both after a failed open attempt and from
// ReleaseAll.
void CFFMpegManage::CloseInput() {
    if (formatContext_ != nullptr) {
        avformat_close_input(&formatContext_);
        formatContext_ = nullptr;
    }
    // The input never frees a reader it was given.
    if (scriptIo_ != nullptr) {
        // The buffer is freed through the context's own field, because the context may have
        // replaced the buffer given in UseScript.
        av_freep(&scriptIo_->buffer);
        avio_context_free(&scriptIo_);
    }
    script_.clear();
    scriptOffset_ = 0;
}

// Frees everything an open built and resets the sizes, the stream index and the loop flag, leaving
// stop_ and timeoutUs_ alone. Each free accepts a null pointer, so a second call in a row does
// nothing more.
void CFFMpegManage::ReleaseAll() {
    av_freep(&buffer_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&frame_);
    av_frame_free(&bgrFrame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codecContext_);
    CloseInput();
    bufferSize_ = 0;
    sourceWidth_ = sourceHeight_ = outputWidth_ = outputHeight_ = 0;
    videoStreamIndex_ = -1;
    loopsAtEnd_ = false;
}

void CFFMpegManage::CloseCamera() {
    // stop_ stays set while freeing, so the interrupt callback aborts any blocking call made
    // during the close. It is cleared afterwards so the next open is not cancelled, and both
    // limiters flush their counted lines in between.
    stop_ = true;
    ReleaseAll();
    readProgress_.Flush();
    readFailures_.Flush();
    stop_ = false;
}
