// The stand-in page of a build made without node and npm, or where npm could
// not fetch the page's packages: the API works, the page says how to get the
// real one.
#include "page_asset.h"

namespace cli::view {

const PageAsset& viewPage() {
    static const char kText[] =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Parvilune</title></head>"
        "<body><h1>Parvilune</h1><p>This parvilune was built without its page: node or npm was missing, "
        "or npm could not fetch the page's packages. Install node and npm, let npm reach its registry, "
        "and configure and build again; the /api works without the page.</p></body></html>";
    static const PageAsset page{kText, sizeof kText - 1, false};
    return page;
}

} // namespace cli::view
