-- KORVEX central server: the PostgreSQL store's tables. Made by `korvex-server init`
-- as the database's owner; run again, it changes nothing.

-- One row per school; '' is the school of a server with one school.
-- length: the bytes of the school's download placed so far (korvex_sequence).
-- generation: a new value when a school is made anew, part of the download's ETag.
CREATE TABLE IF NOT EXISTS schools (
    school     text PRIMARY KEY,
    name       text NOT NULL DEFAULT '',
    generation text NOT NULL DEFAULT md5(random()::text || clock_timestamp()::text),
    length     bigint NOT NULL DEFAULT 0,
    changed    timestamptz NOT NULL DEFAULT now()
);
INSERT INTO schools (school) VALUES ('') ON CONFLICT DO NOTHING;

-- One row per stored record: the text of its line (without CR LF), the SHA-256 of that text,
-- unique per school, and pos, the first byte of its line in the school's download, given after
-- its post has committed (NULL until then).
CREATE TABLE IF NOT EXISTS records (
    id     bigserial PRIMARY KEY,
    school text NOT NULL REFERENCES schools ON UPDATE CASCADE ON DELETE CASCADE,
    hash   bytea NOT NULL,
    line   text NOT NULL,
    pos    bigint,
    UNIQUE (school, hash)
);
CREATE UNIQUE INDEX IF NOT EXISTS records_download ON records (school, pos) WHERE pos IS NOT NULL;
CREATE INDEX IF NOT EXISTS records_unplaced ON records (school, id) WHERE pos IS NULL;

-- Places the school's committed records that have no place yet at the end of its download, in
-- id order, and returns the download's length, generation and when it last grew (no row: no
-- such school). The lock
-- on the school's row makes one appender per school at a time; posts (which only insert) never
-- wait for it, nor posts and downloads of other schools. A record committed after another that
-- already has its place comes after it, whatever their ids: the download only ever grows at its
-- end.
CREATE OR REPLACE FUNCTION korvex_sequence(p_school text,
    OUT length bigint, OUT generation text, OUT changed timestamptz)
LANGUAGE plpgsql AS $$
DECLARE
    added bigint;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM records r WHERE r.school = p_school AND r.pos IS NULL) THEN
        SELECT s.length, s.generation, s.changed INTO length, generation, changed
            FROM schools s WHERE s.school = p_school;
        RETURN;
    END IF;
    SELECT s.length, s.generation, s.changed INTO length, generation, changed
        FROM schools s WHERE s.school = p_school FOR NO KEY UPDATE;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    -- A new statement, so a new snapshot: it sees what an appender before us placed.
    WITH placed AS (
        SELECT r.id, length + sum(octet_length(r.line) + 2) OVER (ORDER BY r.id)
                    - (octet_length(r.line) + 2) AS at
        FROM records r WHERE r.school = p_school AND r.pos IS NULL
    ), done AS (
        UPDATE records r SET pos = placed.at FROM placed WHERE r.id = placed.id
        RETURNING octet_length(r.line) + 2 AS bytes
    )
    SELECT coalesce(sum(bytes), 0) INTO added FROM done;
    IF added > 0 THEN
        length := length + added;
        changed := now();
        UPDATE schools s SET length = korvex_sequence.length, changed = korvex_sequence.changed
            WHERE s.school = p_school;
    END IF;
END
$$;
