/*
 * Makes and removes uniquely named temporary directories, and reads and writes whole files in
 * binary mode so that media bytes pass unchanged.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelvora-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
    std::string p = File(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

std::string MediaPath(const std::string& name) { return std::string(TEST_MEDIA_DIR) + "/" + name; }

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
