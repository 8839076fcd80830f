# Private MariaDB servers for the demo and the benchmark: sourced, not run.
# db_start DIR: a new server with its data in DIR, on 127.0.0.1 and a free port ($DB_PORT),
#               root's password empty, the sample schema loaded into `orn`.
# db_sql SQL...: runs statements as root on `orn`.   db_stop: stops it.

db_free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$(( (RANDOM % 30000) + 20000 ))
    (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; return 0; }
  done
  return 1
}

db_start() {
  DB_DIR=$1
  mkdir -p "$DB_DIR/tmp"
  local user_opt=()
  [ "$(id -u)" -eq 0 ] && user_opt=(--user=root)
  mariadb-install-db --no-defaults --datadir="$DB_DIR/data" --auth-root-authentication-method=normal \
    --tmpdir="$DB_DIR/tmp" --skip-test-db "${user_opt[@]}" > "$DB_DIR/install.log" 2>&1
  DB_PORT=$(db_free_port)
  /usr/sbin/mariadbd --no-defaults --datadir="$DB_DIR/data" --tmpdir="$DB_DIR/tmp" --port="$DB_PORT" --bind-address=127.0.0.1 \
    --socket="$DB_DIR/sock" --pid-file="$DB_DIR/pid" --log-error="$DB_DIR/error.log" \
    --skip-name-resolve --skip-log-bin "${DB_EXTRA_OPTS[@]}" "${user_opt[@]}" &
  DB_PID=$!
  for _ in $(seq 1 300); do
    mariadb --no-defaults -h127.0.0.1 -P"$DB_PORT" -uroot -e 'SELECT 1' > /dev/null 2>&1 && break
    kill -0 $DB_PID 2>/dev/null || { cat "$DB_DIR/error.log"; return 1; }
    sleep 0.1
  done
  mariadb --no-defaults -h127.0.0.1 -P"$DB_PORT" -uroot < "$(dirname "${BASH_SOURCE[0]}")/../sample-schema.sql"
}

db_sql() {
  mariadb --no-defaults -h127.0.0.1 -P"$DB_PORT" -uroot orn "$@"
}

db_stop() {
  [ -n "${DB_PID:-}" ] || return 0
  kill "$DB_PID" 2>/dev/null || true
  wait "$DB_PID" 2>/dev/null || true
  DB_PID=""
}
