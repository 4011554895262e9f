// The page that `parvilune view` serves, built into the binary.
#ifndef PARVILUNE_CLI_VIEW_PAGE_ASSET_H
#define PARVILUNE_CLI_VIEW_PAGE_ASSET_H

#include <cstddef>

namespace cli::view {

struct PageAsset {
    const char* data;
    size_t size;
    bool built; // false: node and npm were missing at build time, a stand-in says so
};

const PageAsset& viewPage();

} // namespace cli::view

#endif
