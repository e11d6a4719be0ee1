/*
 * Wraps FFmpeg demuxing and decoding of a file's best video stream and converts each decoded frame
 * to a packed BGR picture at its own size. Open builds a State holding every FFmpeg object and
 * installs it only once all of them are ready. Next then feeds packets to the decoder until a
 * frame comes out or the input is drained.
 */
#include "platform/camera/media_file_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace qs::camera {

struct MediaFileDecoder::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    bool draining = false;
    double fps = 25.0;

    // Each of these FFmpeg release calls accepts an unset pointer, so a State abandoned partway
    // through Open is released as well.
    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    bool Convert(cv::Mat& bgr) {
        if (frame->width <= 0 || frame->height <= 0) {
            return false;
        }
        // The cached context is reused while frame size and pixel format stay the same and rebuilt
        // when they change; source and target sizes match, so only the pixel format changes.
        scaler = sws_getCachedContext(
            scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler == nullptr) {
            return false;
        }
        cv::Mat picture(frame->height, frame->width, CV_8UC3);
        uint8_t* planes[4] = {picture.data, nullptr, nullptr, nullptr};
        // sws_scale writes straight into the Mat's rows, with its step as the line stride of the
        // single packed plane.
        int strides[4] = {static_cast<int>(picture.step), 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        bgr = picture;
        return true;
    }
};

MediaFileDecoder::MediaFileDecoder() = default;
MediaFileDecoder::~MediaFileDecoder() = default;

bool MediaFileDecoder::Open(const std::string& path, std::string& error) {
    // On any failure the new State is destroyed and state_ keeps what it held before.
    auto state = std::make_unique<State>();
    const std::string url = path.find("://") != std::string::npos ? path : "file:" + path;
    int code = avformat_open_input(&state->format, url.c_str(), nullptr, nullptr);
    if (code == 0) {
        code = avformat_find_stream_info(state->format, nullptr);
    }
    if (code < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof(text));
        error = "cannot read " + path + ": " + text;
        return false;
    }
    state->stream = av_find_best_stream(state->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (state->stream < 0) {
        error = "no picture in " + path;
        return false;
    }
    const AVStream* stream = state->format->streams[state->stream];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    state->codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (state->codec == nullptr || state->packet == nullptr || state->frame == nullptr ||
        avcodec_parameters_to_context(state->codec, stream->codecpar) < 0 ||
        avcodec_open2(state->codec, decoder, nullptr) < 0) {
        error = "cannot decode " + path;
        return false;
    }
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        const double fps = av_q2d(rate);
        if (fps > 0.0 && fps < 1000.0) {
            state->fps = fps;
        }
    }
    state_ = std::move(state);
    return true;
}

bool MediaFileDecoder::Next(cv::Mat& bgr) {
    if (!state_) {
        return false;
    }
    State& s = *state_;
    for (;;) {
        // A frame already inside the decoder is taken first; EAGAIN means it needs another packet,
        // and any other result, or EAGAIN while draining, ends the stream.
        const int received = avcodec_receive_frame(s.codec, s.frame);
        if (received == 0) {
            const bool ok = s.Convert(bgr);
            av_frame_unref(s.frame);
            if (ok) {
                return true;
            }
            // A frame that cannot be converted is dropped and the next one tried.
            continue;
        }
        if (received != AVERROR(EAGAIN) || s.draining) {
            return false;
        }
        const int read = av_read_frame(s.format, s.packet);
        if (read < 0) {
            // The end: what the decoder still holds comes out first.
            s.draining = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        // Packets of other streams, such as audio, are discarded.
        if (s.packet->stream_index == s.stream) {
            avcodec_send_packet(s.codec, s.packet);
        }
        av_packet_unref(s.packet);
    }
}

double MediaFileDecoder::FramesPerSecond() const {
    return state_ ? state_->fps : 25.0;
}

} // namespace qs::camera
