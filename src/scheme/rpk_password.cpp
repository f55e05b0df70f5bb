#include "scheme/rpk_password.h"

#include <mutex>

namespace Orv::Adapter {
namespace {

std::mutex& KeyLock() {
  static auto* lock = new std::mutex;  // used by the worker until the process ends
  return *lock;
}

std::string& g_rpkPwd() {
  static auto* key = new std::string;
  return *key;
}

}  // namespace

void SetRpkPwd(const std::string& key) {
  std::lock_guard<std::mutex> guard(KeyLock());
  g_rpkPwd() = key;
}

std::string GetRpkPwd() {
  std::lock_guard<std::mutex> guard(KeyLock());
  return g_rpkPwd();
}

}  // namespace Orv::Adapter
