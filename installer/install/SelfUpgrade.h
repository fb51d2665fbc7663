#pragma once
// Replacing the running installer with the one the catalog demands. The
// catalog's side (reading the demand, NeedSelfUpgrade, the binary name) is
// in installer/catalog/SelfUpgrade.h; this part fetches the demanded
// executable into the cache directory and starts it in place of this
// process, and at start-up runs a newer cached one.
//
// Everything that is started is checked on one open descriptor: the cache
// directory and the file must belong to the installer's own user (root) and
// be writable by nobody else, the file is opened without following a link,
// its MD5 is computed on that descriptor and that same descriptor is
// executed, so nothing can swap the file between the check and the start.
// A file that fails a check is never run; the running installer goes on, or
// its caller gets the error.
#include <string>
#include <vector>

#include "common/base/checked_pointer.h"
#include "installer/catalog/SelfUpgrade.h"
#include "installer/download/Downloader.h"

class BuildManager;
class SourceUrl;

namespace SelfUpgrade {

// "/var/cache/tessaline_installer/", made owner-only when missing.
std::string get_cache_dir();

// With a demanded version: get_binary_name() + "_" + that version.
// Otherwise the newest cached executable newer than the running installer,
// or the running version's own name when there is none.
std::string get_cached_binary_name();

// The newest of the cache's regular files named binaryName + "_" + a
// version of three decimal parts that is newer than `running`; `running`
// when none is.
std::string newest_cached_version(const std::string& cacheDir, const std::string& binaryName,
                                  const std::string& running);

// The first word of the file; raises err_self_upgrade_no_md5sum when the
// file is missing, unreadable or holds no word.
std::string read_md5sum(const std::string& file);

// What the executable answers to "--print-version-of-this-binary" (first
// line, trimmed); "" when it cannot be run or says nothing. The file is
// checked as above against md5 first; an empty md5 skips the digest, not
// the owner and mode checks.
std::string get_binary_version(const std::string& binary, const std::string& md5 = std::string());

// At start-up: runs a newer, intact executable of the cache in place of
// this process (never returns then) with the run's arguments (the saved
// ones less the proxy password, Options::relaunchArguments) and the proxy
// password, which reaches it as restart() hands it on; deletes a cached
// copy that is not newer. Everything else only logs, and the run goes on.
void run_from_cache(const std::vector<std::string>& arguments, const std::string& proxyPassword);

// Fetches the demanded executable from the source of the catalog at
// catalogUrl into the cache, checks its MD5 and its version, and leaves it
// ready for restart(). On failure nothing of it stays in the cache and the
// error (with err_unable_to_satisfy_version) travels on.
void download(const std::string& catalogUrl);
// The same for the given demand: a download on a thread of its own takes a
// copy of requirement() when it starts, because every catalog file read
// meanwhile (the web backend reads its catalog again on each request while
// it waits) rewrites requirement().
void download(const std::string& catalogUrl, const Requirement& demand);

// The command line for a restart from an interactive front end: the run's
// arguments (the saved ones less the proxy password,
// Options::relaunchArguments), the source, target and proxy, the selected
// releases, and the front end's mode ("textUI", "webUI"). The proxy
// password is not among them: restart() hands it over in the environment.
std::vector<std::string> get_arguments_with_state(const char* mode, std::vector<std::string> arguments,
                                                  const SourceUrl& source,
                                                  const std::string& target, const Downloader::Proxy& proxy,
                                                  checked_autoclean_pointer<BuildManager>& catalog);

// Replaces this process with the cached executable of get_cached_binary_name()
// and the given arguments (the first is replaced by its path). The proxy
// password, when not empty, reaches the new process only through the
// environment (Options::PROXY_PASSWORD_ENV). A file that fails its checks
// raises `error` and this process goes on; a failed exec prints "Can't
// re-run Cadrelle: " and the reason and exits with code 1.
[[noreturn]] void restart(std::vector<std::string> arguments, const std::string& proxyPassword);

}  // namespace SelfUpgrade
