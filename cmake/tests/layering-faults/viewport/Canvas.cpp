#include <wx/frame.h>
#include "mould/ui/Page.h"
