// The desktop services the program drives other applications through, and the one in use.
#pragma once

#include "platform/accessibility.hpp"
#include "platform/code_signature.hpp"
#include "platform/session_permissions.hpp"
#include "platform/events.hpp"
#include "platform/workspace.hpp"

namespace valtric::platform {

// The desktop services the program drives other applications through.
class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual Accessibility& accessibility() = 0;
  virtual Workspace& workspace() = 0;
  virtual CodeSigning& codeSigning() = 0;
  virtual SessionPermissions& session() = 0;
  virtual EventPoster& events() = 0;
};

// The desktop of this process: the one installed with `useDesktop`, else a
// desktop without a session, which answers every question "no".
Desktop& currentDesktop();

// Installs `d` as the process's desktop (none restores the default) and
// returns the one it replaces. The caller keeps `d` alive while installed.
Desktop* useDesktop(Desktop* d);

// The desktop of a machine without a desktop session.
Desktop& absentDesktop();

}  // namespace valtric::platform
