/*
 * Gathers the build's constants and the asset table into one context, which refers to the table
 * and must not outlive it.
 */
#include "shell/config.h"

namespace crm::shell {

ShellContext app_context(const WebAssetTable& assets) {
  const ShellConfig& c = kShellConfig;
  return ShellContext{
      .config = c,
      .assets = assets,
      .window_icon = std::span<const uint8_t, kWindowIconBytes>(kWindowIcon),
      .package = {c.product_name, c.version, c.authors, c.description, c.package_name},
  };
}

}  // namespace crm::shell
