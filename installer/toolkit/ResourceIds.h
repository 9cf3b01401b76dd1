// Identifiers shared by the toolkit's code and the setup file's resource script.
#pragma once

#define IDS_RES_NOT_FOUND 61001
#define IDS_FCREATE_ERROR 61002
#define IDS_INI_WRITE_ERROR 61003
#define IDS_REG_SET_DATA_FAILED 61004
#define IDS_REG_CREATE_KEY_FAILED 61005
#define IDS_UNKNOWN_ERROR 61006
#define IDS_WRITE_ERROR 61007
