/*
 * Keeps one string behind a mutex; setting copies it in and getting returns a copy, so no reader
 * sees half a write.
 */
#include "adapter/rpk_password.h"

#include <mutex>

namespace Orv::Adapter {
namespace {

std::mutex g_rpkPwdLock;
std::string g_rpkPwd;

}  // namespace

void SetRpkPwd(const std::string& pwd) {
  std::lock_guard<std::mutex> guard(g_rpkPwdLock);
  g_rpkPwd = pwd;
}

std::string GetRpkPwd() {
  std::lock_guard<std::mutex> guard(g_rpkPwdLock);
  return g_rpkPwd;
}

}  // namespace Orv::Adapter
