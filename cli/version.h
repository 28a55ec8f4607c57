#pragma once

// The tool's own version, shown by -sw_rev and -board_info.
constexpr int TOOL_VERSION_MAJOR = 2;
constexpr int TOOL_VERSION_MINOR = 3;
