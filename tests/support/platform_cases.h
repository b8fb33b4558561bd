// What the platform layer must do on every system. The Linux tests and the Windows test
// program (cross-built with MinGW-w64 and run under Wine) hold their backend to these same
// cases. Standard C++ only, so both builds can include it.
#pragma once

#include <string>
#include <utility>

namespace pictora::test {

// The two keys a seller may save, and fragments of them that no saved file may contain.
inline const std::pair<const char*, const char*> SAVED_KEYS[] = {
    {"order_key", "ok-7f3c9a1e5d2b"},
    {"gemini_key", "AIzaSy-测试-密钥-91x"},
};
inline const char* const KEY_FRAGMENTS[] = {"ok-7f3c9a1e5d2b", "AIzaSy", "测试"};

// Ways a saved credential file arrives damaged; none of them opens.
struct Damage {
  const char* name;
  std::string (*apply)(const std::string& good);
};
inline const Damage DAMAGES[] = {
    {"truncated", [](const std::string& good) { return good.substr(0, good.size() - 5); }},
    {"header only", [](const std::string& good) { return good.substr(0, 10); }},
    {"empty", [](const std::string&) { return std::string(); }},
    {"flipped byte",
     [](const std::string& good) {
       std::string s = good;
       s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 0x40);
       return s;
     }},
    {"foreign file", [](const std::string&) { return std::string("{\"gemini_key\": \"plain\"}"); }},
};

// The lock's name for a data folder's text: the SHA-256 of the text in UTF-8, with a trailing
// separator dropped.
inline const std::pair<const char*, const char*> LOCK_NAMES[] = {
    {"C:\\Users\\seller\\AppData\\Local\\Velmora\\Pictora", "Velmora-749fc3357eb2de45a85f"},
    {"C:\\Users\\seller\\AppData\\Local\\Velmora\\Pictora\\", "Velmora-749fc3357eb2de45a85f"},
    {"C:\\Users\\卖家\\AppData\\Local\\Velmora\\Pictora", "Velmora-8a265a5eac1654de589a"},
    {"/home/seller/.local/share/Velmora/Pictora", "Velmora-86bc16fe5247898521d3"},
};

}  // namespace pictora::test
