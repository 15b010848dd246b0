// Small helpers the end-to-end tests share: point lists on the wire, frames for the emulated cameras,
// bytes on the box.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hubsystem/qor_system/qor_system.h"
#include "msgpack11/msgpack11.h"
#include "pylon_standin/emulation.h"
#include "testsupport/station_harness.h"

namespace e2e {

using msgpack11::MsgPack;
using testsupport::At;
using namespace std::chrono_literals;

// An array of {"x", "y"} maps as points.
inline std::vector<cv::Point2f> ToPoints(const MsgPack& array) {
    std::vector<cv::Point2f> points;
    for (const auto& p : array.array_items()) {
        points.emplace_back(At(p, "x").float32_value(), At(p, "y").float32_value());
    }
    return points;
}

// Points as an array of {"x", "y"} maps, the way the frontend application sends them back.
inline MsgPack PointsMsg(const std::vector<cv::Point2f>& points) {
    MsgPack::array out;
    for (const auto& p : points) {
        out.push_back(MsgPack::object{{"x", static_cast<double>(p.x)}, {"y", static_cast<double>(p.y)}});
    }
    return out;
}

// A frame for an emulated camera: grey images as Mono8, colour (BGR) images as the RGB8 the camera sends.
inline pylon_emu::GrabOutcome Frame(const cv::Mat& image, std::int64_t frameId) {
    cv::Mat wire;
    Pylon::EPixelType type = Pylon::EPixelType::Mono8;
    if (image.channels() == 3) {
        cv::cvtColor(image, wire, cv::COLOR_BGR2RGB);
        type = Pylon::EPixelType::RGB8;
    } else {
        wire = image.isContinuous() ? image : image.clone();
    }
    std::vector<std::uint8_t> bytes(wire.datastart, wire.dataend);
    return pylon_emu::GrabOutcome::Image(type, static_cast<std::uint32_t>(image.cols),
                                         static_cast<std::uint32_t>(image.rows), std::move(bytes), frameId);
}

// Queues frames for the emulated camera `id` on the hub thread.
inline void QueueFrames(testsupport::StationHarness& station, int id, std::vector<pylon_emu::GrabOutcome> frames) {
    station.OnHub([id, frames = std::move(frames)](QORSTD_system&) mutable {
        for (auto& f : frames) pylon_emu::QueueGrab(id, std::move(f));
    });
}

// The bytes the box received after the first `from`, once at least `count` of them arrived.
inline std::string BoxBytesAfter(testsupport::StationHarness& station, std::size_t from, std::size_t count) {
    station.Box().WaitForReceived(from + count);
    return station.Box().Received().substr(from);
}

// Every hub pass that began before this call has ended: two console tasks in a row take two passes.
inline void HubBarrier(testsupport::StationHarness& station) {
    station.OnHub([](QORSTD_system&) {});
    station.OnHub([](QORSTD_system&) {});
}

// The raw image record as a matrix of the given depth, compared byte for byte.
inline bool SameImage(const testsupport::RawImage& record, const cv::Mat& expected) {
    if (static_cast<int>(record.columns) != expected.cols || static_cast<int>(record.rows) != expected.rows ||
        record.channels != expected.channels()) {
        return false;
    }
    const cv::Mat got = record.View(expected.depth());
    return cv::norm(got, expected, cv::NORM_INF) == 0;
}

}  // namespace e2e
