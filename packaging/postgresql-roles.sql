-- Kinetrace: PostgreSQL roles for an encounters store shared by several desks.
--
-- The tool's access modes (Administrator, Super user, End User) guard a
-- shared desk against mistakes; they cannot stop a user who talks to the
-- database directly. On a shared store these roles are the real limit:
--
--   kinetrace_desk    desks that download badges: add contacts (and the
--                     badges and tags they name) and audit rows; read no
--                     contact, tag or audit row (only when each badge was
--                     last imported)
--   kinetrace_tracer  tracing: read the contacts, add audit rows
--   kinetrace_admin   what a tracer may, and read the audit and prune
--                     (delete old contacts), and replace the roster of
--                     people (names are personal data: tracers read them,
--                     desks never do; a Super user who imports a roster on a
--                     shared store needs this role too)
--
-- The audit can only be added to: no role but the owner of the tables may
-- change or delete its rows. The tables' owner (the role that made them)
-- keeps every right; give it to nobody who works at a desk.
--
-- How to use it:
--   1. The owner makes the tables: one import into the empty database, as
--      that role (for example kinetrace-cli store import FILE.csv --store
--      postgresql://owner@db.example/encounters ...). After an upgrade of
--      the tool that adds tables, the owner imports once first again.
--   2. A superuser (or the owner, when it may create roles) runs this file in
--      the store's database, with the store's schema first on the search path:
--        sudo -u postgres psql -X -v ON_ERROR_STOP=1 -d encounters \
--             -f /usr/share/kinetrace/postgresql-roles.sql
--      It may be run again at any time: it makes what is missing and sets the
--      rights of the three roles anew.
--   3. Every person or desk logs in with a role of its own that is a member
--      of one of the three, for example
--        CREATE ROLE desk3 LOGIN PASSWORD '...' IN ROLE kinetrace_desk;
--        CREATE ROLE ana LOGIN PASSWORD '...' IN ROLE kinetrace_tracer;
--      Its password goes into that user's ~/.pgpass, never into a URL.
--
-- A desk cannot delete: with encounterRetentionDays set, its imports fail.
-- An administrator's prune also deletes the tags no contact names any more.
-- Leave retention to an administrator ("kinetrace-cli store prune").
--
-- The tables: contacts, imports, tags, kinetrace_meta, audit and people. Rights are
-- given on those that exist; run the file again once a table is added.

DO $roles$
DECLARE
    role_name text;
BEGIN
    FOREACH role_name IN ARRAY ARRAY['kinetrace_desk', 'kinetrace_tracer', 'kinetrace_admin'] LOOP
        IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = role_name) THEN
            EXECUTE format('CREATE ROLE %I NOLOGIN', role_name);
        END IF;
    END LOOP;
END
$roles$;

-- An administrator has every right of a tracer.
GRANT kinetrace_tracer TO kinetrace_admin;

DO $grants$
DECLARE
    store_schema regnamespace;
    tbl text;
    seq regclass;
    -- Per table: what each role may do with it. A desk notes when each badge
    -- was last imported (an insert that updates the row it meets), which
    -- PostgreSQL lets only a role do that may read that row: a desk reads
    -- which badges were imported when, no contact.
    rights constant text[][] := ARRAY[
        --  table             desk                  tracer    admin
        ARRAY['contacts',       'INSERT',             'SELECT', 'DELETE'],
        ARRAY['imports',        'INSERT, UPDATE (last_import), SELECT (badge, last_import)', 'SELECT', ''],
        ARRAY['tags',           'INSERT',             'SELECT', 'DELETE'],
        ARRAY['kinetrace_meta', 'SELECT',             'SELECT', ''],
        ARRAY['audit',          'INSERT',             'INSERT', 'SELECT'],
        -- A roster import deletes the old roster and inserts the new one.
        ARRAY['people',         '',                   'SELECT', 'INSERT, DELETE']
    ];
    row_rights text[];
    i int;
BEGIN
    SELECT relnamespace::regnamespace INTO store_schema FROM pg_class WHERE oid = to_regclass('contacts');
    IF store_schema IS NULL THEN
        RAISE EXCEPTION 'no encounters store on the search path (table "contacts" not found): '
                        'import into it once as its owner first, then run this file in its database';
    END IF;
    EXECUTE format('GRANT USAGE ON SCHEMA %s TO kinetrace_desk, kinetrace_tracer, kinetrace_admin',
                   store_schema);

    FOR i IN 1 .. array_length(rights, 1) LOOP
        tbl := rights[i][1];
        IF to_regclass(format('%s.%I', store_schema, tbl)) IS NULL THEN
            RAISE NOTICE 'table % not in this store yet: no rights given on it', tbl;
            CONTINUE;
        END IF;
        -- Anew each time, so the rights are exactly these.
        EXECUTE format('REVOKE ALL ON %s.%I FROM PUBLIC, kinetrace_desk, kinetrace_tracer, kinetrace_admin',
                       store_schema, tbl);
        IF rights[i][2] <> '' THEN
            EXECUTE format('GRANT %s ON %s.%I TO kinetrace_desk', rights[i][2], store_schema, tbl);
        END IF;
        IF rights[i][3] <> '' THEN
            EXECUTE format('GRANT %s ON %s.%I TO kinetrace_tracer', rights[i][3], store_schema, tbl);
        END IF;
        IF rights[i][4] <> '' THEN
            EXECUTE format('GRANT %s ON %s.%I TO kinetrace_admin', rights[i][4], store_schema, tbl);
        END IF;
        -- A serial or identity column's sequence, for those who insert rows.
        FOR seq IN
            SELECT d.objid::regclass FROM pg_depend d JOIN pg_class s ON s.oid = d.objid
            WHERE d.classid = 'pg_class'::regclass AND d.refclassid = 'pg_class'::regclass
              AND d.refobjid = format('%s.%I', store_schema, tbl)::regclass AND s.relkind = 'S'
        LOOP
            EXECUTE format('REVOKE ALL ON SEQUENCE %s FROM PUBLIC, kinetrace_desk, kinetrace_tracer, '
                           'kinetrace_admin', seq);
            EXECUTE format('GRANT USAGE ON SEQUENCE %s TO kinetrace_desk, kinetrace_tracer', seq);
        END LOOP;
    END LOOP;
END
$grants$;
