// A module file read once, into a sealed file in memory that no one can
// change: the image the tool checks (module_image.h, the trial in a child)
// is then the image it loads, whatever happens to the file on disk in
// between. Children inherit it and load it under the same name.
#ifndef ZQ_HOST_ZQHOST_HELD_MODULE_H
#define ZQ_HOST_ZQHOST_HELD_MODULE_H

#include <memory>
#include <string>

namespace zqhost {

class HeldModule {
public:
    // Reads the file at `path`, which must be a regular file. Throws a
    // ToolError (kExitModule) naming the path and the reason.
    static std::shared_ptr<const HeldModule> Read(const std::string& path);
    ~HeldModule();
    HeldModule(const HeldModule&) = delete;
    HeldModule& operator=(const HeldModule&) = delete;

    const std::string& path() const { return m_path; }
    // The name to load it by (/proc/self/fd/N): valid in this process and in
    // its forked children.
    const std::string& loader_path() const { return m_loader_path; }
    // The loader's and the host library's texts, with the user's path for
    // the held copy's name.
    std::string Shown(std::string text) const;

private:
    HeldModule() = default;
    std::string m_path;
    std::string m_loader_path;
    int m_fd = -1;
};

}  // namespace zqhost

#endif
