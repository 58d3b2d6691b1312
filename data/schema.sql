-- The monitoring database DATA.mdb: raw rows, the newest rows shown on the
-- real-time page (with project and device names) and converted rows.
-- DateTime holds local time as text "YYYY-MM-DD HH:MM:SS" (whole seconds),
-- so text order is time order. One row per device and time stamp in each
-- table: writers insert with INSERT OR IGNORE and learn from the change count
-- whether they stored the row.
PRAGMA journal_mode=WAL;

CREATE TABLE IF NOT EXISTS data_Original (
    ID INTEGER PRIMARY KEY,
    DateTime TEXT NOT NULL,
    DeviceID TEXT NOT NULL,
    BatVol INTEGER,
    ChgVol INTEGER,
    SigValue INTEGER,
    TempValue INTEGER,
    CH01 INTEGER,
    CH02 INTEGER,
    CH03 INTEGER,
    CH04 INTEGER,
    CH05 INTEGER,
    CH06 INTEGER,
    CH07 INTEGER,
    CH08 INTEGER,
    CH09 INTEGER,
    CH10 INTEGER,
    CH11 INTEGER,
    CH12 INTEGER,
    CH13 INTEGER,
    CH14 INTEGER,
    CH15 INTEGER,
    CH16 INTEGER,
    CH17 INTEGER,
    CH18 INTEGER,
    CH19 INTEGER,
    CH20 INTEGER,
    CH21 INTEGER,
    CH22 INTEGER,
    CH23 INTEGER,
    CH24 INTEGER,
    CH25 INTEGER,
    CH26 INTEGER,
    CH27 INTEGER,
    CH28 INTEGER,
    CH29 INTEGER,
    CH30 INTEGER,
    CH31 INTEGER,
    CH32 INTEGER,
    UNIQUE (DeviceID, DateTime)
) STRICT;
-- Day counts and the oldest / newest row of all devices.
CREATE INDEX IF NOT EXISTS idx_data_Original_DateTime ON data_Original (DateTime);

CREATE TABLE IF NOT EXISTS data_RealTime (
    ID INTEGER PRIMARY KEY,
    ProjectName TEXT NOT NULL DEFAULT '',
    DeviceName TEXT NOT NULL DEFAULT '',
    DateTime TEXT NOT NULL,
    DeviceID TEXT NOT NULL,
    BatVol INTEGER,
    ChgVol INTEGER,
    SigValue INTEGER,
    TempValue INTEGER,
    CH01 INTEGER,
    CH02 INTEGER,
    CH03 INTEGER,
    CH04 INTEGER,
    CH05 INTEGER,
    CH06 INTEGER,
    CH07 INTEGER,
    CH08 INTEGER,
    CH09 INTEGER,
    CH10 INTEGER,
    CH11 INTEGER,
    CH12 INTEGER,
    CH13 INTEGER,
    CH14 INTEGER,
    CH15 INTEGER,
    CH16 INTEGER,
    CH17 INTEGER,
    CH18 INTEGER,
    CH19 INTEGER,
    CH20 INTEGER,
    CH21 INTEGER,
    CH22 INTEGER,
    CH23 INTEGER,
    CH24 INTEGER,
    CH25 INTEGER,
    CH26 INTEGER,
    CH27 INTEGER,
    CH28 INTEGER,
    CH29 INTEGER,
    CH30 INTEGER,
    CH31 INTEGER,
    CH32 INTEGER,
    UNIQUE (DeviceID, DateTime)
) STRICT;
-- The real-time grid reads and trims by time.
CREATE INDEX IF NOT EXISTS idx_data_RealTime_DateTime ON data_RealTime (DateTime);

CREATE TABLE IF NOT EXISTS data_Physical (
    ID INTEGER PRIMARY KEY,
    DateTime TEXT NOT NULL,
    DeviceID TEXT NOT NULL,
    BatVol REAL,
    ChgVol REAL,
    SigValue REAL,
    TempValue REAL,
    CH01 REAL,
    CH02 REAL,
    CH03 REAL,
    CH04 REAL,
    CH05 REAL,
    CH06 REAL,
    CH07 REAL,
    CH08 REAL,
    CH09 REAL,
    CH10 REAL,
    CH11 REAL,
    CH12 REAL,
    CH13 REAL,
    CH14 REAL,
    CH15 REAL,
    CH16 REAL,
    CH17 REAL,
    CH18 REAL,
    CH19 REAL,
    CH20 REAL,
    CH21 REAL,
    CH22 REAL,
    CH23 REAL,
    CH24 REAL,
    CH25 REAL,
    CH26 REAL,
    CH27 REAL,
    CH28 REAL,
    CH29 REAL,
    CH30 REAL,
    CH31 REAL,
    CH32 REAL,
    UNIQUE (DeviceID, DateTime)
) STRICT;

-- The unique ids (POP3 UIDL) of the mails each mail server's previous run
-- saw and is done with, with each mail's date (NULL when it had none): a
-- mail whose id is not here arrived after that run and is read whatever its
-- date. Each run replaces its server's rows; the row with an empty UIDL
-- marks that the server has had a run with ids at all. Created by the mail
-- run when an older DATA.mdb lacks it.
CREATE TABLE IF NOT EXISTS mail_SeenUIDL (
    ServerName TEXT NOT NULL,
    UIDL TEXT NOT NULL,
    MailDate TEXT,
    PRIMARY KEY (ServerName, UIDL)
) STRICT, WITHOUT ROWID;
