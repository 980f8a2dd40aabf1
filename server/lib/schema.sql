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
-- When a record was stored and the address it was posted from (unknown for records stored
-- before this was kept: NULL). Neither is ever in the download.
ALTER TABLE records ADD COLUMN IF NOT EXISTS stored_at timestamptz;
ALTER TABLE records ALTER COLUMN stored_at SET DEFAULT now();
ALTER TABLE records ADD COLUMN IF NOT EXISTS address text;
CREATE INDEX IF NOT EXISTS records_identifier ON records (split_part(line, ',', 6));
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
    IF EXISTS (SELECT 1 FROM schools s WHERE s.school = p_school AND s.rewritten) THEN
        PERFORM korvex_replace(p_school);
    END IF;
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

-- Rewritten: a record deleted or its line changed (by korvex-server's lifecycle commands, or by
-- hand) makes its school's download be placed anew from its first byte, under a new generation,
-- so that no copy is ever joined onto bytes that were rewritten.
ALTER TABLE schools ADD COLUMN IF NOT EXISTS rewritten boolean NOT NULL DEFAULT false;

CREATE OR REPLACE FUNCTION korvex_rewritten() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE schools s SET rewritten = true
        WHERE s.school IN (SELECT DISTINCT o.school FROM old_records o) AND NOT s.rewritten;
    RETURN NULL;
END
$$;
CREATE OR REPLACE FUNCTION korvex_line_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE schools s SET rewritten = true WHERE s.school = OLD.school AND NOT s.rewritten;
    RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS records_deleted ON records;
CREATE TRIGGER records_deleted AFTER DELETE ON records
    REFERENCING OLD TABLE AS old_records FOR EACH STATEMENT EXECUTE FUNCTION korvex_rewritten();
DROP TRIGGER IF EXISTS records_changed ON records;
CREATE TRIGGER records_changed AFTER UPDATE OF line ON records
    FOR EACH ROW WHEN (OLD.line IS DISTINCT FROM NEW.line) EXECUTE FUNCTION korvex_line_changed();

-- The keyed fingerprints of erased records (never their text): a record posted again that has
-- one is answered as handled and not stored.
CREATE TABLE IF NOT EXISTS erased (
    school      text NOT NULL,
    fingerprint bytea NOT NULL,
    erased_at   timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (school, fingerprint)
);

-- Places the school's whole download anew after a rewrite: every record in its order (placed
-- ones by their place, then the rest by id), from byte 0, under a new generation. The old places
-- are first turned negative (-pos - 1, still unique and in order), so that no two records ever
-- share a place meanwhile.
CREATE OR REPLACE FUNCTION korvex_replace(p_school text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    total bigint;
BEGIN
    PERFORM 1 FROM schools s WHERE s.school = p_school FOR NO KEY UPDATE;
    UPDATE records r SET pos = -r.pos - 1 WHERE r.school = p_school AND r.pos IS NOT NULL;
    WITH ordered AS (
        SELECT r.id, sum(octet_length(r.line) + 2) OVER (ORDER BY -r.pos - 1 NULLS LAST, r.id)
                    - (octet_length(r.line) + 2) AS at
        FROM records r WHERE r.school = p_school
    )
    UPDATE records r SET pos = ordered.at FROM ordered WHERE r.id = ordered.id;
    SELECT coalesce(sum(octet_length(r.line) + 2), 0) INTO total FROM records r WHERE r.school = p_school;
    UPDATE schools s SET length = total, changed = now(), rewritten = false,
        generation = md5(random()::text || clock_timestamp()::text)
        WHERE s.school = p_school;
END
$$;

-- Stores a post's record unless its school holds it already (duplicate) or its fingerprint says
-- it was erased (p_fingerprint NULL: no erasure key yet). A lifecycle command commits the
-- fingerprints of what it erases or corrects before its rewrite, holding the school's advisory
-- lock alone; posts share it: one that waits for it then sees (a new statement, so a new
-- snapshot) the committed fingerprints. Posts of other schools take other locks and never wait.
CREATE OR REPLACE FUNCTION korvex_add(p_school text, p_hash bytea, p_line text, p_address text,
    p_fingerprint bytea) RETURNS text
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_advisory_xact_lock_shared(7031976, hashtext(p_school));
    IF p_fingerprint IS NOT NULL
        AND EXISTS (SELECT 1 FROM erased e WHERE e.school = p_school AND e.fingerprint = p_fingerprint) THEN
        IF EXISTS (SELECT 1 FROM records r WHERE r.school = p_school AND r.hash = p_hash) THEN
            RETURN 'duplicate';
        END IF;
        RETURN 'erased';
    END IF;
    INSERT INTO records (school, hash, line, address) VALUES (p_school, p_hash, p_line, p_address)
        ON CONFLICT (school, hash) DO NOTHING;
    IF FOUND THEN
        RETURN 'stored';
    END IF;
    RETURN 'duplicate';
END
$$;
