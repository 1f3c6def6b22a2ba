#pragma once
// The application's one shared force-file front end, held at the root so its readers and length
// information are shared by whoever reads force files through it.
//
// Thread contract: the UI thread, as the front end's.

#include <memory>

#include "force_files/ombrilex_io_magician.h"

namespace quantorium {

struct OmbrilexIOrepository {
  std::shared_ptr<OmbrilexIoMagician> ombrilexIoMagician = OmbrilexIoMagician::create();
};

}  // namespace quantorium
