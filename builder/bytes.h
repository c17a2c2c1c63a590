// A buffer of bytes that the tool reads, builds and writes.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
