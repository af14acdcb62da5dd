#include "vz/app/state/account_wake.h"

namespace vz::app {

AccountControl& account_control() {
  // Never destroyed: a refresher may still wait on it while the process exits.
  static AccountControl& control = *new AccountControl;
  return control;
}

void wake_account() {
  AccountControl& control = account_control();
  {
    std::lock_guard lock(control.wake_mutex);
    control.wake = true;
  }
  control.woken.notify_all();
}

}  // namespace vz::app
