// Dialog pages and the tab holder: a modeless page made from a template whose messages reach
// virtual operations of its object, with a colour scheme and tooltips, and the holder that places
// the pages of one "TABS" strip under it and shows the page of the selected tab.
#pragma once

#include "ORVArray.h"
#include "ORVString.h"
#include "OrvTools.h"
#include "winapi/dialog.h"

// A colour that was never set.
constexpr COLORREF OrvNoColour = 0xFF000000;

class ORVDialog : public ORVObj, public ORVNumberedPage {
public:
    // A page number of 0 takes the next number of a process-wide counter.
    ORVDialog(HINSTANCE instance, const TCHAR* templateName, HWND parent, int pageNumber, LONG_PTR param);
    ~ORVDialog() override;
    ORVDialog(const ORVDialog&) = delete;
    ORVDialog& operator=(const ORVDialog&) = delete;

    // Tooltip text for TTN_GETDISPINFO; answers 1 when handled.
    virtual LRESULT OnNotify(NMHDR* header);
    // False when the control has no text or the page shows no tooltips.
    virtual bool GetToolTipText(int id, int& width, const TCHAR*& text, size_t& length);
    virtual LRESULT OnClose();
    virtual void OnCommand(int id);
    virtual LRESULT OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // Colours and notifications.
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // 1 accepts the button (IDOK or IDCANCEL), 0 refuses.
    virtual int Validate(int button);
    virtual void Apply();

    // Replaces the template and the parent when given, then makes the page; true when it exists.
    bool Create(const TCHAR* templateName = nullptr, HWND parent = nullptr);
    // The background gets a solid brush of its own, replacing the earlier one.
    void SetColors(COLORREF background, COLORREF text);
    void Show(bool show);

    int GetPageNumber() const override { return m_pageNumber; }
    HWND GetWindow() const { return m_window; }
    HBRUSH GetBrush() const { return m_brush; }
    ORVTools& GetTools() { return m_tools; }
    LONG_PTR GetParam() const { return m_param; }

    // Page objects alive in the process (each configuration run frees its own).
    static int LiveCount();

    friend INT_PTR ORVDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    int m_pageNumber;
    HWND m_window = nullptr;
    HINSTANCE m_instance;
    ORVString m_templateName;
    HWND m_parent;
    COLORREF m_background = OrvNoColour;
    COLORREF m_text = OrvNoColour;
    HBRUSH m_brush = nullptr;
    LONG_PTR m_param;
    ORVTools m_tools{0};
};

// The dialog procedure of every page.
INT_PTR ORVDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class ORVTabCtrl : public ORVObj {
public:
    explicit ORVTabCtrl(int controlId);

    void SetParentWindow(HWND parent) { m_parent = parent; }
    void SetBounds(const RECT& bounds) { m_bounds = bounds; }
    void Init();
    void SetBkColor(COLORREF colour);
    void SetBorderColor(COLORREF colour);
    void SetTextColor(COLORREF colour);
    void AddPage(const TCHAR* title, ORVDialog* page);
    ORVDialog* GetPage(int pageNumber) const;
    void SelectPage(int pageNumber);

    ORVDialog* GetCurrentPage() const { return m_current; }
    HWND GetStripWindow() const { return m_strip; }

private:
    HWND Strip();

    ORVArray m_pages;
    ORVDialog* m_current = nullptr;
    HWND m_parent = nullptr;
    int m_controlId;
    HWND m_strip = nullptr;
    RECT m_bounds{};
};
