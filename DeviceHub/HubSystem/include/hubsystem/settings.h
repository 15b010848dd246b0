// Settings records of the links and cameras; the values live with the station's built-in settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devicehub {

struct TcpIpSettings {
    std::string address;  // read only in client mode
    std::uint16_t port = 0;
    int mode = 0;         // 1 server on all interfaces, 2 server on 127.0.0.1, other: client
};

struct SerialSettings {};

struct CamSettings {
    std::vector<std::string> models;  // accepted camera model names
    int group = -1;                   // exclusivity group given to the camera host
};

}  // namespace devicehub
