#include "updater/program_module.h"

#include "platform/win/win_types.h"
#include "updater/skin/resource_module.h"

void AddUpdaterResources(ResourceModule* module);  // generated from res/

namespace korvel {

ResourceModule* ProgramModule() {
  static ResourceModule* const module = [] {
    auto* m = new ResourceModule();
    AddUpdaterResources(m);
    DialogTemplate t;
    // WS_POPUP | WS_SYSMENU | DS_SETFONT | DS_FIXEDSYS, sized to the
    // background picture when the window starts.
    t.style = 0x80080048;
    t.cx = 316;
    t.cy = 183;
    t.font_face = L"MS Shell Dlg";
    t.font_size = 8;
    m->AddDialog(kMainDialogTemplate, t);
    return m;
  }();
  return module;
}

}  // namespace korvel
