// The few Win32 types, constants and functions the plug-in calls, declared for
// the Linux build. On Windows <windows.h> provides them; here the simulated
// host's stand-ins (host/win32) implement them. Only what the plug-in uses is
// declared, with the widths the Windows API gives them on a 32-bit target and
// pointer-sized handles on a 64-bit one.
#ifndef PARVILUNE_FRAME_WIN32_API_H
#define PARVILUNE_FRAME_WIN32_API_H

#ifdef _WIN32
#error "win32_api.h is the Linux stand-in; include <windows.h> on Windows"
#endif

#include <stdint.h>

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// Fixed at 32 bits, as is LONG below, because long is 64 bits wide on 64-bit Linux, while the
// Windows API keeps both at 32.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
// Message parameters are pointer-sized, so either can carry an address as well as a number.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;

// Each handle points to its own struct that is never defined, so the compiler rejects an HKEY
// passed where an HWND is expected, and nothing can be read through a handle.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;

typedef struct SECURITY_ATTRIBUTES_ {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define TRUE 1
#define FALSE 0
// Counts the terminating NUL, so a path holds at most 259 characters.
#define MAX_PATH 260

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define IDOK 1
#define IDCANCEL 2

#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_CLOSE 0x0010u

#define BST_UNCHECKED 0u
#define BST_CHECKED 1u

// With 0x00020001, LOWORD gives 1 and HIWORD gives 2. WM_COMMAND packs the control id in the low
// word of its WPARAM and the notification code in the high word.
#define LOWORD(l) ((WORD)(((UINT_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((UINT_PTR)(l)) >> 16) & 0xffff))
// Carries a 16-bit resource id in a string pointer. IS_INTRESOURCE recognises one by the zero bits
// above the low 16, so such a pointer must not be read as text.
#define MAKEINTRESOURCEA(i) ((LPSTR)((UINT_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((UINT_PTR)(r)) >> 16) == 0)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_MORE_DATA 234L

#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#ifdef __cplusplus
extern "C" {
#endif

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                               REGSAM access, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                               LPDWORD disposition);
LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size);
// On entry *size is the capacity of data in bytes, on return the bytes stored or needed. A stored
// string may lack its terminator.
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size);
LSTATUS WINAPI RegCloseKey(HKEY key);

// With unique 0 the system picks the name and creates an empty file; the buffer needs MAX_PATH
// characters.
UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
BOOL WINAPI DeleteFileA(LPCSTR fileName);
// Returns the length without the terminator, or the size needed when the buffer is too small, so a
// result not below bufferLength means failure, as does 0.
DWORD WINAPI GetTempPathA(DWORD bufferLength, LPSTR buffer);

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                               LPARAM initParam);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
HWND WINAPI GetDlgItem(HWND dialog, int id);
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
int WINAPI GetWindowTextA(HWND window, LPSTR text, int maxCount);

#ifdef __cplusplus
}
#endif

#endif
