#include "geometry/Early.h"
#include <wx/frame.h>
