// The codec's configuration dialog: a "TABS" strip over the "General Options" and "Advanced
// Options" pages, editing the driver's settings object and storing it when the user confirms; and
// the codec's About box.
#pragma once

#include "DialogPages.h"

class QuenlithSettings;

// The dialogs' colours: a dark blue background with light blue text and borders.
constexpr COLORREF ConfigureBackground = 0x321414;
constexpr COLORREF ConfigureText = 0xFFC0C0;

// The module the driver's dialog templates are registered for.
HINSTANCE DriverModule();
// Registers the "Configure", "GENERAL", "PROXY" and "About" templates (once).
void RegisterConfigureTemplates();

INT_PTR ConfigureDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR AboutDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetupOptionPages(HWND dialog, QuenlithSettings* settings);

class DlgOptionsGeneral : public ORVDialog {
public:
    DlgOptionsGeneral(HINSTANCE instance, HWND parent);
    LRESULT OnInitDialog() override;
    void OnCommand(int id) override;
    int Validate(int button) override;
    void LoadControls(QuenlithSettings& settings);
    void SaveControls(QuenlithSettings& settings);
};

class DlgOptionsProxy : public ORVDialog {
public:
    DlgOptionsProxy(HINSTANCE instance, HWND parent, QuenlithSettings* settings);
    LRESULT OnInitDialog() override;
    void OnCommand(int id) override;
    void Apply() override;

private:
    QuenlithSettings& Settings() const;
};
