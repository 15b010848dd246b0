// The station's commands request to last byte on the in-process station, each beside a baseline that does
// the same core image work on a server thread and sends the same number of bytes over a raw loopback socket.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hubsystem/img_model.h"
#include "hubsystem/qor_system/models/photo_model.h"
#include "hubsystem/qor_system/models/pin_points.h"
#include "hubsystem/qor_system/models/profile_model.h"
#include "hubsystem/qor_system/processing/photometricstereo.h"
#include "hubsystem/qor_system/processing/world_points.h"
#include "msgpack11/msgpack11.h"
#include "testsupport/station_harness.h"
#include "testsupport/synthetic_images.h"
#include "testsupport/synthetic_photo.h"
#include "visionmath/camera_calibration.h"

namespace fs = std::filesystem;
using msgpack11::MsgPack;
using testsupport::Request;

namespace {

const cv::Size kPhotoSize(2592, 1944);

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void SendAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) Fail("send");
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
}

// A blocking loopback client that reads into one reused buffer, so that the client's own cost is the
// same for the service and for the baselines.
class Wire {
public:
    explicit Wire(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) Fail("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Wire() { ::close(fd_); }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    void Send(const std::string& bytes) { SendAll(fd_, bytes.data(), bytes.size()); }

    // Reads exactly n bytes into the buffer.
    void Read(std::size_t n) {
        if (buffer_.size() < n) buffer_.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd_, buffer_.data() + got, n - got, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) Fail("recv");
            got += static_cast<std::size_t>(r);
        }
    }

    // One reply frame and the `images` raw image records after it; returns every byte read. With `reply`
    // the frame's payload is parsed into it (outside timed loops).
    std::size_t ReadReply(int images, MsgPack* reply = nullptr) {
        Read(4);
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(buffer_[i]);
        Read(length);
        if (reply) {
            std::string err;
            *reply = MsgPack::parse(buffer_.data(), length, err);
        }
        std::size_t total = 4 + length;
        for (int i = 0; i < images; ++i) {
            Read(10);
            auto u32 = [&](int at) {
                std::uint32_t v = 0;
                for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(buffer_[at + b]);
                return std::size_t{v};
            };
            const std::size_t size = u32(0) * u32(4) * static_cast<unsigned char>(buffer_[8]) *
                                     static_cast<unsigned char>(buffer_[9]);
            Read(size);
            total += 10 + size;
        }
        return total;
    }

private:
    int fd_ = -1;
    std::vector<char> buffer_;
};

// The baseline's server: a thread that waits for a one-byte request, runs `serve` with the connected
// socket and waits for the next; `serve` does the core work and sends its bytes.
class BaselineServer {
public:
    explicit BaselineServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("bind");
        if (::listen(listen_, 1) != 0) Fail("listen");
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char request = 0;
            while (::recv(fd, &request, 1, 0) == 1) serve_(fd);
            ::close(fd);
        });
    }
    ~BaselineServer() {
        client_.reset();  // the server's recv sees the end
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }

    Wire& Client() {
        if (!client_) client_ = std::make_unique<Wire>(port_);
        return *client_;
    }

private:
    std::function<void(int)> serve_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::unique_ptr<Wire> client_;
};

// Sends a block of `n` bytes that stands for the reply map.
void SendFiller(int fd, std::size_t n) {
    static const std::string filler(1 << 20, 'r');
    while (n > 0) {
        const std::size_t chunk = std::min(n, filler.size());
        SendAll(fd, filler.data(), chunk);
        n -= chunk;
    }
}

// A raw image record: header and pixel rows, in as few sends as the matrix allows.
void SendImage(int fd, const cv::Mat& image) {
    char header[10];
    const std::uint32_t cols = static_cast<std::uint32_t>(image.cols), rows = static_cast<std::uint32_t>(image.rows);
    std::memcpy(header, &cols, 4);
    std::memcpy(header + 4, &rows, 4);
    header[8] = static_cast<char>(image.channels());
    header[9] = static_cast<char>(image.elemSize1());
    SendAll(fd, header, sizeof header);
    if (image.isContinuous()) {
        SendAll(fd, image.data, image.total() * image.elemSize());
        return;
    }
    for (int r = 0; r < image.rows; ++r) SendAll(fd, image.ptr(r), image.cols * image.elemSize());
}

// ---------------------------------------------------------------------------------------------------
// Scenes and the station.

cv::Mat DomeImage() {
    static const cv::Mat dome = [] {
        const auto field = synthetic::Hemisphere({kPhotoSize.width / 2.0, kPhotoSize.height / 2.0}, 900.0);
        cv::Mat tinted;
        cv::multiply(synthetic::RenderLambertian(kPhotoSize, field, {synthetic::RingLights()[0]}, 300.0)[0],
                     cv::Scalar(0.9, 1.0, 1.1), tinted);
        return tinted;
    }();
    return dome;
}

cv::Mat RingImage() {
    static const cv::Mat ring = synthetic::RenderRing(kPhotoSize, {1296, 972}, 800, 350, {160, 180, 200}, {30, 30, 30});
    return ring;
}

double TrueProfile(double x) { return 50 + 0.1 * x + 8 * std::sin(x / 30); }

cv::Mat LaserImage(int k) {
    std::vector<cv::Point3d> world;
    for (double x = -5; x <= 245; x += 0.05) world.emplace_back(x, TrueProfile(x), 0);
    testsupport::LineStyle style;
    style.noise = 3;
    style.seed = 21 + k;
    return testsupport::RenderPolylines(testsupport::kProfileImageSize, {testsupport::ProfileCamera(k).Project(world)},
                                        style);
}

// Pin points of both cameras' targets, as get_pin_points finds them.
std::vector<std::vector<cv::Point2f>> PinPointsOfBothCameras() {
    std::vector<std::vector<cv::Point2f>> pins;
    for (const int k : {0, 1}) {
        const cv::Mat image = testsupport::RenderPinTarget(testsupport::ProfileCamera(k), testsupport::PinTarget(k),
                                                           {}, testsupport::kProfileImageSize, {});
        pins.push_back(veredodiz::PinPoints(std::make_shared<cv::Mat>(image), k == 0).points);
    }
    return pins;
}

// The calibrations the profile cameras make from those points: four views of the own target, one of the partner's.
std::vector<visionmath::CameraCalibration> Calibrations() {
    const auto pins = PinPointsOfBothCameras();
    std::vector<visionmath::CameraCalibration> out(2);
    for (int k = 0; k < 2; ++k) {
        const int h = k == 0 ? 1 : 0;
        std::vector<cv::Mat> objects(4, testsupport::PinTarget(k)), images(4, cv::Mat(pins[k]).reshape(1).clone());
        objects.push_back(testsupport::PinTarget(h));
        images.push_back(cv::Mat(pins[h]).reshape(1).clone());
        out[k].CalibrateSimple(objects, images, testsupport::kProfileImageSize);
    }
    return out;
}

MsgPack PointsMsg(const std::vector<cv::Point2f>& points) {
    MsgPack::array out;
    for (const auto& p : points) out.push_back(MsgPack::object{{"x", static_cast<double>(p.x)}, {"y", static_cast<double>(p.y)}});
    return out;
}

std::string Frame(const MsgPack& request) {
    const std::string payload = request.dump();
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out(4, '\0');
    std::memcpy(out.data(), &n, 4);
    return out + payload;
}

// One station for every benchmark of the run: controller and profile cameras simulated, the photo
// camera simulated on the scene a benchmark picks, the engine at the station's own timings.
struct Station {
    Station() {
        testsupport::StationConfig config;
        config.stationTimings = true;
        config.prepareData = [](const std::string& dir) {
            fs::create_directories(fs::path(dir) / "PhotoCam");
            cv::imwrite((fs::path(dir) / "PhotoCam" / "0dome.png").string(), DomeImage(), {cv::IMWRITE_PNG_COMPRESSION, 1});
            cv::imwrite((fs::path(dir) / "PhotoCam" / "1ring.png").string(), RingImage(), {cv::IMWRITE_PNG_COMPRESSION, 1});
            fs::create_directories(fs::path(dir) / "ProfileCams" / "laser");
            for (int k = 0; k < 2; ++k) {
                cv::imwrite((fs::path(dir) / "ProfileCams" / "laser" / (std::to_string(k) + ".png")).string(),
                            LaserImage(k));
            }
        };
        harness = std::make_unique<testsupport::StationHarness>(config);
        Check(harness->SetControllerSimulation(true));
        Check(harness->SetProfileSimulation(true, 0));
        wire = std::make_unique<Wire>(harness->Port());
        Checked(Frame(Request("get_status")), 0);  // the first request waits for a status poll

        MsgPack::array pins;
        for (const auto& p : PinPointsOfBothCameras()) pins.push_back(PointsMsg(p));
        Checked(Frame(Request("set_calibration", {{"pin_points", pins}})), 0);
    }
    static void Check(const std::optional<std::string>& error) {
        if (error) throw std::runtime_error(*error);
    }
    void ShowPhoto(int index) {
        if (photoIndex != index) Check(harness->SetPhotoSimulation(true, index));
        photoIndex = index;
    }
    // One call outside the timed loop: throws unless the command succeeded; returns the reply's payload
    // size and the bytes read in all.
    std::pair<std::size_t, std::size_t> Checked(const std::string& frame, int images) {
        wire->Send(frame);
        MsgPack reply;
        const std::size_t total = wire->ReadReply(images, &reply);
        const std::string result = testsupport::At(reply, "result").string_value();
        if (!reply.is_object() || !result.empty()) throw std::runtime_error("request failed: " + result);
        return {reply.dump().size(), total};
    }

    std::unique_ptr<testsupport::StationHarness> harness;
    std::unique_ptr<Wire> wire;
    int photoIndex = -1;
};

Station& TheStation() {
    static Station station;
    return station;
}

void Report(benchmark::State& state, std::size_t bytes) {
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// Times the baseline's round trips: a one-byte request, then `bytes` back.
void TimeBaseline(benchmark::State& state, BaselineServer& server, std::size_t bytes) {
    Wire& wire = server.Client();
    // One untimed round first, as the station's client had: buffers sized, pages touched.
    wire.Send("x");
    wire.Read(bytes);
    for (auto _ : state) {
        wire.Send("x");
        wire.Read(bytes);
    }
    Report(state, bytes);
}

// ---------------------------------------------------------------------------------------------------
// get_photometric_data: six snaps, the photometric chain, three or nine images.

void PhotometricData(benchmark::State& state) {
    const bool base = state.range(0) != 0;
    const int images = base ? 9 : 3;
    Station& s = TheStation();
    s.ShowPhoto(0);
    const std::string frame = Frame(Request("get_photometric_data", {{"reqBaseImages", base}}));
    const std::size_t bytes = s.Checked(frame, images).second;
    for (auto _ : state) {
        s.wire->Send(frame);
        benchmark::DoNotOptimize(s.wire->ReadReply(images));
    }
    Report(state, bytes);
}

// The same work as the command on the same image: six deep copies, lightness average, clipping,
// photometric stereo, gradients and height map; then the same number of bytes.
void PhotometricDataBaseline(benchmark::State& state) {
    const bool base = state.range(0) != 0;
    Station& s = TheStation();
    s.ShowPhoto(0);
    const auto [payload, bytes] =
        s.Checked(Frame(Request("get_photometric_data", {{"reqBaseImages", base}})), base ? 9 : 3);
    const cv::Mat loaded = DomeImage();
    BaselineServer server([&, payload = payload](int fd) {
        std::vector<std::shared_ptr<cv::Mat>> snaps, copies;
        for (int i = 0; i < 6; ++i) {
            snaps.push_back(std::make_shared<cv::Mat>(loaded.clone()));
            copies.push_back(std::make_shared<cv::Mat>(snaps.back()->clone()));
        }
        const auto lightness = veredodiz::LightnessAverage(copies);
        for (auto& c : copies) cv::min(*c, *lightness, *c);
        const auto normals = veredodiz::ComputePhotometricStereo(copies, true).first;
        std::vector<cv::Mat> pq;
        cv::split(veredodiz::NormalToDerivative(*normals), pq);
        cv::Mat height, scaled;
        veredodiz::ComputeHeightMap(pq[0], -pq[1], 0, 10000, height, scaled, 0.5f);
        SendFiller(fd, 4 + payload);
        if (base) {
            for (const auto& snap : snaps) SendImage(fd, *snap);
        }
        SendImage(fd, *lightness);
        SendImage(fd, *normals);
        SendImage(fd, scaled);
    });
    TimeBaseline(state, server, bytes);
}

// ---------------------------------------------------------------------------------------------------
// get_photo_data: snap, decimation, both contours, one image.

MsgPack PhotoRequest(int factor) {
    return Request("get_photo_data", {{"decimateFactor", factor},
                                      {"threshold", 0.5f},
                                      {"reqNestedContour", true},
                                      {"reqItemContour", true}});
}

void PhotoData(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    Station& s = TheStation();
    s.ShowPhoto(1);
    const std::string frame = Frame(PhotoRequest(factor));
    const std::size_t bytes = s.Checked(frame, 1).second;
    for (auto _ : state) {
        s.wire->Send(frame);
        benchmark::DoNotOptimize(s.wire->ReadReply(1));
    }
    Report(state, bytes);
}

void PhotoDataBaseline(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    Station& s = TheStation();
    s.ShowPhoto(1);
    const auto [payload, bytes] = s.Checked(Frame(PhotoRequest(factor)), 1);
    const cv::Mat loaded = RingImage();
    BaselineServer server([&, payload = payload](int fd) {
        veredodiz::PhotoModel model(
            std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(loaded.clone()), 0));
        model.Decimate(factor);
        benchmark::DoNotOptimize(model.ExtractContours(0.5, true, std::nullopt, false));
        SendFiller(fd, 4 + payload);
        SendImage(fd, *model.GetOutputMat());
    });
    TimeBaseline(state, server, bytes);
}

// ---------------------------------------------------------------------------------------------------
// get_profile_data at 1920 x 1200: raster, world and profile points with both images.

MsgPack ProfileRequest() {
    return Request("get_profile_data", {{"reqImages", true},
                                        {"reqRasterPoints", true},
                                        {"reqProfilePoints", true},
                                        {"reqWorldPoints", true},
                                        {"sensitivity", 0.5f},
                                        {"smooth", 0.0f},
                                        {"fragment_filter", false},
                                        {"high_contrast", false}});
}

void ProfileData(benchmark::State& state) {
    Station& s = TheStation();
    const std::string frame = Frame(ProfileRequest());
    const std::size_t bytes = s.Checked(frame, 2).second;
    for (auto _ : state) {
        s.wire->Send(frame);
        benchmark::DoNotOptimize(s.wire->ReadReply(2));
    }
    Report(state, bytes);
}

// Two deep copies, raster points of each image on a thread of its own, world points and the closed
// profile; then the same number of bytes.
void ProfileDataBaseline(benchmark::State& state) {
    Station& s = TheStation();
    const auto [payload, bytes] = s.Checked(Frame(ProfileRequest()), 2);
    const cv::Mat loaded[2] = {LaserImage(0), LaserImage(1)};
    const auto calibrations = Calibrations();
    BaselineServer server([&, payload = payload](int fd) {
        std::shared_ptr<veredodiz::ProfileModel> models[2];
        for (int k = 0; k < 2; ++k) {
            models[k] = std::make_shared<veredodiz::ProfileModel>(
                std::make_shared<devicehub::ImgModel>(std::make_shared<cv::Mat>(loaded[k].clone()), 0));
        }
        auto first = std::async(std::launch::async, [&] { return models[0]->ExtractRasterPoints(0.5f); });
        auto second = std::async(std::launch::async, [&] { return models[1]->ExtractRasterPoints(0.5f); });
        const std::vector<cv::Point2f> raster[2] = {first.get(), second.get()};
        std::vector<cv::Point2f> world[2], profile;
        for (int k = 0; k < 2; ++k) world[k] = veredodiz::ToWorldPoints(calibrations[k], raster[k]);
        profile = world[0];
        profile.insert(profile.end(), world[1].rbegin(), world[1].rend());
        if (!profile.empty()) profile.push_back(profile.front());
        benchmark::DoNotOptimize(profile.data());
        SendFiller(fd, 4 + payload);
        for (const auto& m : models) SendImage(fd, *m->GetOutputMat());
    });
    TimeBaseline(state, server, bytes);
}

// ---------------------------------------------------------------------------------------------------
// get_status round trips once the client is served: percentiles over many requests.

double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

template <class RoundTrip>
void RoundTrips(benchmark::State& state, RoundTrip roundTrip) {
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        roundTrip();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_us"] = Percentile(us, 0.50);
    state.counters["p99_us"] = Percentile(us, 0.99);
}

void Status(benchmark::State& state) {
    Station& s = TheStation();
    const std::string frame = Frame(Request("get_status"));
    s.Checked(frame, 0);
    RoundTrips(state, [&] {
        s.wire->Send(frame);
        s.wire->ReadReply(0);
    });
}

// A loopback echo of the same frame sizes: the request frame in, a frame of the reply's size out.
void StatusEcho(benchmark::State& state) {
    Station& s = TheStation();
    const std::string frame = Frame(Request("get_status"));
    const std::size_t replyBytes = s.Checked(frame, 0).second;
    std::string reply(replyBytes, 'r');
    BaselineServer server([&](int fd) {
        std::vector<char> in(frame.size() - 1);  // the first byte woke the server
        std::size_t got = 0;
        while (got < in.size()) {
            const ssize_t r = ::recv(fd, in.data() + got, in.size() - got, 0);
            if (r <= 0) return;
            got += static_cast<std::size_t>(r);
        }
        SendAll(fd, reply.data(), reply.size());
    });
    Wire& wire = server.Client();
    RoundTrips(state, [&] {
        wire.Send(frame);
        wire.Read(replyBytes);
    });
}

}  // namespace

BENCHMARK(PhotometricData)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PhotometricDataBaseline)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PhotoData)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PhotoDataBaseline)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProfileData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProfileDataBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Status)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StatusEcho)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
