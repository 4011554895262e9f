// What the page's module holds: the session of the file the page opened last,
// and the page's calls answered as the view's server answers them (a status
// and a JSON body), so that the page runs the same with either.
#ifndef PARVILUNE_WEB_PAGE_SESSION_H
#define PARVILUNE_WEB_PAGE_SESSION_H

#include "view_session.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace web {

using cli::view::Answer;

// Where the module keeps its state, in its own memory file system: the
// registry file (which the page keeps in the browser's storage between
// visits), the backups, and a directory per opened file.
cli::Environment moduleEnvironment();

class PageSession {
public:
    PageSession() = default;
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;
    ~PageSession() { close(); }

    // Switches the tool off on the file open before (its backups go), then
    // opens `name` in `directory`, read as `format` (a name as --input-format
    // takes it; empty: by the extension, else the content), and switches the
    // tool on. The answer is the state, with the lines the reading wrote
    // (warnings) as `log`; a bad file is a state with `error`.
    Answer open(const std::string& directory, const std::string& name, const std::string& format);

    Answer state() const;
    // The geometry buffer of the current object; null when there is none.
    std::shared_ptr<const std::string> geometry();
    // A face number as the page sends it in a query ("index=12"): digits only.
    Answer face(const std::string& index);
    Answer side(const std::string& index);
    // The side's faces as uint32 values, or an answer saying why there are none.
    Answer sideFaces(const std::string& index, std::string* bytes);
    // The image of a texture of the geometry's look in *bytes; the answer
    // names its type, or carries the refusal.
    Answer texture(const std::string& index, std::string* bytes);
    Answer pick(const std::string& body);
    // What a pick at the plane axis = value would take (the query's values).
    Answer plane(const std::string& axis, const std::string& value);
    Answer options() const;
    Answer setOptions(const std::string& body);
    Answer undo();
    Answer redo();
    Answer revert();
    // The current object as a file in `format` (empty: the input's): the
    // bytes in *bytes, the answer names the file, or carries the error.
    Answer download(const std::string& format, std::string* bytes);

    // Switches the tool off (its backups go). Idempotent.
    void close();

private:
    Answer noFile() const;
    std::string takeLog();
    // The answer with what the session wrote to its log meanwhile, as `log`.
    Answer withLog(Answer answer);

    std::ostringstream log_;
    std::unique_ptr<cli::view::ViewSession> session_;
};

} // namespace web

#endif
