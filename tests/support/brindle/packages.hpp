// App packages for tests, made by tools nobody here wrote: Info.plists by Python's plistlib,
// .ipa archives by Python's zipfile or by Info-ZIP zip, in a folder of the test's own.
//
//   PackageFolder folder;
//   const std::string ipa = folder.file("A.ipa", python_zip("put('Payload/A.app/Info.plist', plist('com.a'))"));
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "tests/support/pelorus/python.hpp"

namespace brindle_device::testing {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class PackageFolder {
 public:
  PackageFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brindle-package-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~PackageFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PackageFolder(const PackageFolder&) = delete;
  PackageFolder& operator=(const PackageFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to `relative` (its folders made first); gives the file's path.
  std::string file(const std::string& relative, pelorus::ByteView bytes) const {
    const std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return target.string();
  }
  std::string file(const std::string& relative, std::string_view text) const {
    return file(relative, pelorus::as_bytes(text));
  }
  std::string folder(const std::string& relative) const {
    std::filesystem::create_directories(path_ / relative);
    return (path_ / relative).string();
  }

 private:
  std::filesystem::path path_;
};

// An Info.plist written by plistlib: {"CFBundleIdentifier": bundle, "CFBundleName": "App"}, XML or
// binary; `extra` is Python text of more members ("'Big': b'x' * 100").
inline pelorus::Bytes info_plist(const std::string& bundle, bool binary = false, const std::string& extra = "") {
  const std::string program =
      "import plistlib, sys\nd = {'CFBundleIdentifier': '" + bundle + "', 'CFBundleName': 'App'" +
      (extra.empty() ? "" : ", " + extra) +
      "}\nsys.stdout.buffer.write(plistlib.dumps(d, fmt=" + (binary ? "plistlib.FMT_BINARY" : "plistlib.FMT_XML") +
      "))\n";
  return pelorus::testing::run_python(program);
}

// A ZIP archive made by Python's zipfile from `body`, Python text that calls
//   put(name, data=b'')           an entry (deflated); a name ending in "/" is a folder entry
//   plist(bundle, binary=False)   an Info.plist's bytes, made by plistlib
// and, once the archive is written,
//   declare(name, size)           the unpacked size the central directory gives for the entry
//   raw(old, new)                 the bytes of a name replaced, both as long (names that aren't UTF-8)
// The data of an entry whose size was declared differently is never read by the check.
// python_zips makes several in one run of Python.
// Several archives, one per body, made by one run of Python.
inline std::vector<pelorus::Bytes> python_zips(const std::vector<std::string>& bodies) {
  std::string program = R"(import io, plistlib, struct, sys, zipfile
def build(body):
    buf = io.BytesIO()
    z = zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED)
    declared = {}
    renamed = []
    def put(name, data=b''):
        z.writestr(name, data)
    def plist(bundle, binary=False):
        return plistlib.dumps({'CFBundleIdentifier': bundle, 'CFBundleName': 'App'},
                              fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML)
    def declare(name, size):
        declared[name.encode()] = size
    def raw(old, new):
        renamed.append((old, new))
    def sizes():
        return sum(i.file_size for i in z.infolist())
    exec(body, {'put': put, 'plist': plist, 'declare': declare, 'raw': raw, 'sizes': sizes, 'plistlib': plistlib})
    z.close()
    data = bytearray(buf.getvalue())
    at = data.find(b'PK\x01\x02')
    while at >= 0:
        length = struct.unpack_from('<H', data, at + 28)[0]
        name = bytes(data[at + 46:at + 46 + length])
        if name in declared:
            struct.pack_into('<I', data, at + 24, declared[name])
        at = data.find(b'PK\x01\x02', at + 46)
    for old, new in renamed:
        data = data.replace(old, new)
    return bytes(data)
bodies = open(sys.argv[1], encoding='utf-8').read().split('\0')
for body in bodies:
    data = build(body)
    sys.stdout.buffer.write(struct.pack('<Q', len(data)) + data)
)";
  std::string joined;
  for (std::size_t i = 0; i < bodies.size(); ++i) joined += (i ? std::string(1, '\0') : std::string()) + bodies[i];
  const pelorus::Bytes out = pelorus::testing::run_python(program, pelorus::as_bytes(joined));
  std::vector<pelorus::Bytes> archives;
  for (std::size_t at = 0; at + 8 <= out.size();) {
    std::uint64_t length = 0;
    for (int k = 7; k >= 0; --k) length = (length << 8) | out[at + static_cast<std::size_t>(k)];
    at += 8;
    archives.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  if (archives.size() != bodies.size()) throw std::runtime_error("python made too few archives");
  return archives;
}

inline pelorus::Bytes python_zip(const std::string& body) { return python_zips({body}).front(); }

// Runs Info-ZIP zip on the folder `root` of `folder`, packing its Payload into `root`.ipa beside it
// (folder entries included, names as the file system holds them); gives the archive's path.
inline std::string info_zip(const PackageFolder& folder, const std::string& root) {
  const std::filesystem::path archive = folder.path() / (root + ".ipa");
  const std::string command =
      "cd '" + (folder.path() / root).string() + "' && LC_ALL=C /usr/bin/zip -qr '" + archive.string() + "' Payload";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed: " + command);
  return archive.string();
}

}  // namespace brindle_device::testing
