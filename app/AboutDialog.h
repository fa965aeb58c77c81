#pragma once
// The About box: logo, name, version and build, where the user's files are kept, the
// maker and the home page, with "Check for Updates...", "Copy Details" and "Close".

#include <wx/bmpbndl.h>
#include <wx/dialog.h>

/// The program logo as a bundle of the given default size; invalid when the file is
/// missing.
wxBitmapBundle LoadLogoBundle(const wxSize& size);

class AboutDialog : public wxDialog {
public:
    explicit AboutDialog(wxWindow* parent);
    ~AboutDialog() override = default;

    /// Four lines: product and version, build, OS, toolkit.
    static wxString BuildDetailsText();
    /// Where the user's files are kept: the settings file, the material library and the
    /// fixtures folder, one line each.
    static wxString UserFilesText();
    void OnCopyDetails();
    /// Build date as "Mmm d yyyy" and time as "hh:mm:ss".
    static wxString BuildDate();
    static wxString BuildTime();
};
