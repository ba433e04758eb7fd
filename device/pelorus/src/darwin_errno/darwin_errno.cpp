/*
 * Turns a Darwin error number into its name or a readable text by looking it up in a fixed table.
 * The numbers are Darwin's own, so the host's errno constants play no part. describe_errno()
 * builds on errno_name() and falls back to the bare number where that finds nothing.
 */
#include "darwin_errno/darwin_errno.hpp"

#include <array>

namespace pelorus::darwin_errno {
namespace {

// Index i names error number i + 1, as in Darwin's <sys/errno.h>.
constexpr std::array<std::string_view, 107> kNames = {
    "EPERM",           "ENOENT",          "ESRCH",         "EINTR",        "EIO",          "ENXIO",
    "E2BIG",           "ENOEXEC",         "EBADF",         "ECHILD",       "EDEADLK",      "ENOMEM",
    "EACCES",          "EFAULT",          "ENOTBLK",       "EBUSY",        "EEXIST",       "EXDEV",
    "ENODEV",          "ENOTDIR",         "EISDIR",        "EINVAL",       "ENFILE",       "EMFILE",
    "ENOTTY",          "ETXTBSY",         "EFBIG",         "ENOSPC",       "ESPIPE",       "EROFS",
    "EMLINK",          "EPIPE",           "EDOM",          "ERANGE",       "EAGAIN",       "EINPROGRESS",
    "EALREADY",        "ENOTSOCK",        "EDESTADDRREQ",  "EMSGSIZE",     "EPROTOTYPE",   "ENOPROTOOPT",
    "EPROTONOSUPPORT", "ESOCKTNOSUPPORT", "ENOTSUP",       "EPFNOSUPPORT", "EAFNOSUPPORT", "EADDRINUSE",
    "EADDRNOTAVAIL",   "ENETDOWN",        "ENETUNREACH",   "ENETRESET",    "ECONNABORTED", "ECONNRESET",
    "ENOBUFS",         "EISCONN",         "ENOTCONN",      "ESHUTDOWN",    "ETOOMANYREFS", "ETIMEDOUT",
    "ECONNREFUSED",    "ELOOP",           "ENAMETOOLONG",  "EHOSTDOWN",    "EHOSTUNREACH", "ENOTEMPTY",
    "EPROCLIM",        "EUSERS",          "EDQUOT",        "ESTALE",       "EREMOTE",      "EBADRPC",
    "ERPCMISMATCH",    "EPROGUNAVAIL",    "EPROGMISMATCH", "EPROCUNAVAIL", "ENOLCK",       "ENOSYS",
    "EFTYPE",          "EAUTH",           "ENEEDAUTH",     "EPWROFF",      "EDEVERR",      "EOVERFLOW",
    "EBADEXEC",        "EBADARCH",        "ESHLIBVERS",    "EBADMACHO",    "ECANCELED",    "EIDRM",
    "ENOMSG",          "EILSEQ",          "ENOATTR",       "EBADMSG",      "EMULTIHOP",    "ENODATA",
    "ENOLINK",         "ENOSR",           "ENOSTR",        "EPROTO",       "ETIME",        "EOPNOTSUPP",
    "ENOPOLICY",       "ENOTRECOVERABLE", "EOWNERDEAD",    "EQFULL",       "ENOTCAPABLE",
};

}  // namespace

// The view points into string literals, so it stays valid for the whole run of the program.
std::optional<std::string_view> errno_name(std::int64_t number) {
  // The range check runs on the signed 64-bit value before anything is subtracted or cast, so
  // INT64_MIN leaves here instead of overflowing in number - 1.
  if (number < 1 || number > static_cast<std::int64_t>(kNames.size())) return std::nullopt;
  // Numbers start at 1 and the array at 0: 61 reads index 60, ECONNREFUSED.
  return kNames[static_cast<std::size_t>(number - 1)];
}

// Gives a text for each possible number, including zero and negative ones, so a caller needs no
// check of its own.
std::string describe_errno(std::int64_t number) {
  if (auto name = errno_name(number)) return std::string(*name) + " (" + std::to_string(number) + ")";
  return "errno " + std::to_string(number);
}

}  // namespace pelorus::darwin_errno
