#include <wx/panel.h>
#include "viewport/Canvas.h"
