/* Resource ids of the module; plain defines so that both C++ and the resource compiler read them. */
#ifndef PARVILUNE_RESOURCES_RESOURCE_IDS_H
#define PARVILUNE_RESOURCES_RESOURCE_IDS_H

#define IDB_TOOL_BUTTON 104 /* the tool button image, named by ToolInfo.buttonBitmapId */
#define IDB_LOGO 105        /* the maker's logo on the options dialog */
#define IDD_OPTIONS 106     /* the options dialog */
#define IDS_PRODUCT_NAME 1  /* "Parvilune" */

#define IDC_SELECTED 1000 /* check box: new points selected at deactivation */
#define IDC_ERASE 1001    /* check box: delete the source after each mirror */
#define IDC_TEMP_DIR 1002 /* edit box: the backup directory */
#define IDC_REVERT 1003   /* push button: Revert to Original */

#endif
