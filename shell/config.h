// What the program tells its desktop shell: names, version, the one window, the icons.
// Everything here is fixed at build time; the context is built once at start-up and
// only read afterwards, so it may be shared between threads freely.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/assets.h"

namespace crm::shell {

struct Rgba {
  uint8_t red, green, blue, alpha;
};

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view url;  // opened as the root of the embedded files
  int width, height;
  int min_width, min_height;
  bool center;
  Rgba background;         // shown before the page paints its first frame
  bool drag_drop_enabled;  // false: drops go to the page, the shell opens nothing
  bool zoom_hotkeys;
};

struct ShellConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
  std::span<const std::string_view> authors;
  std::string_view dev_url;                      // the page's development server
  std::string_view frontend_dist;                // relative to the shell folder
  std::array<std::string_view, 5> bundle_icons;  // packaging only
  WindowConfig window;
};

inline constexpr ShellConfig kShellConfig{
    .product_name = "Orrinvale CRM",
    .version = "0.2.2",
    .identifier = "com.orrinvale.crm",
    .package_name = "orrinvale-crm",
    .description = "Orrinvale CRM: the admissions and customer desk of an education centre, as a desktop app",
    .authors = {},
    .dev_url = "http://127.0.0.1:5183/",
    .frontend_dist = "../dist",
    .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                     "icons/icon.ico"},
    .window =
        {
            .label = "main",
            .title = "Orrinvale CRM",
            .url = "index.html",
            .width = 1480,
            .height = 920,
            .min_width = 1120,
            .min_height = 700,
            .center = true,
            .background = {247, 243, 236, 255},
            .drag_drop_enabled = false,
            .zoom_hotkeys = false,
        },
};

inline constexpr int kWindowIconSize = 32;
inline constexpr size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;
extern const std::array<uint8_t, kWindowIconBytes> kWindowIcon;

struct PackageInfo {
  std::string_view product_name;
  std::string_view version;
  std::span<const std::string_view> authors;
  std::string_view description;
  std::string_view package_name;
};

// Everything the window needs, assembled once.
struct ShellContext {
  const ShellConfig& config;
  const WebAssetTable& assets;
  std::span<const uint8_t, kWindowIconBytes> window_icon;
  PackageInfo package;
};

ShellContext app_context(const WebAssetTable& assets);

}  // namespace crm::shell
