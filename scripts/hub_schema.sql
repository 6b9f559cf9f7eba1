-- The tables and columns of the hub's database that the gateway reads.
-- The hub owns this database; tests and the hub simulator create these
-- tables in a throwaway cluster. No keys: the real database may hold
-- duplicates, and the gateway must cope with them.
CREATE TABLE IF NOT EXISTS all_node_config (
    id integer NOT NULL,
    mac text NOT NULL,
    channel integer NOT NULL DEFAULT 1,
    operate_id integer NOT NULL,
    gw_mac text,
    name text,
    room_id integer
);
CREATE TABLE IF NOT EXISTS all_gw_config (
    gw_mac text NOT NULL,
    gw_type integer NOT NULL
);
CREATE TABLE IF NOT EXISTS all_devs_info (
    mac text NOT NULL,
    product_id integer NOT NULL,
    online_status integer NOT NULL DEFAULT 1,
    version text
);
CREATE TABLE IF NOT EXISTS all_ccu_version (
    current_version text NOT NULL
);
CREATE TABLE IF NOT EXISTS all_central_ac_indoorunit (
    id integer NOT NULL,
    status text
);
CREATE TABLE IF NOT EXISTS all_central_ac_gw (
    id integer NOT NULL,
    bind_gw_node_id integer NOT NULL
);
