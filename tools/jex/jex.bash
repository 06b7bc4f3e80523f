# bash completion for jex: commands, their options, file names, and the keys
# of the file named where a command asks for a key.
_jex() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local commands="validate get put rm keys show to-json from-json diff help"
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]} options=""
    case $command in
        validate | diff) options="--quiet" ;;
        get) options="--item --int --quiet" ;;
        put) options="--int --stdin --item --list" ;;
        show) options="--flat" ;;
        to-json) options="--flat --base64" ;;
        from-json) options="--merge" ;;
        help)
            [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi
    # The FILE of every command; every argument of validate and diff; the
    # JSON file of from-json.
    if [[ $COMP_CWORD -eq 2 || $command == validate || $command == diff ||
          ($command == from-json && $COMP_CWORD -eq 3) ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
        return
    fi
    # Where a KEY goes (the first word after FILE; for rm every one, for put
    # every other one, unless --list makes the rest items), the keys of FILE,
    # or those inside a nested store up to the last tilde typed.  The keys
    # are matched as plain strings, never expanded: they come from the file.
    local i n=0 list=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --item | --int) ((i++)) ;;
            --list) list=1 ;;
            -*) ;;
            *) ((n++)) ;;
        esac
    done
    case $command in
        get | keys) ((n == 1)) || return ;;
        rm) ;;
        put) ((n == 1 || (list == 0 && n % 2 == 1))) || return ;;
        *) return ;;
    esac
    local file=${COMP_WORDS[2]} key prefix=()
    [[ $cur == *"~"* ]] && prefix=("${cur%~*}~")
    COMPREPLY=()
    while IFS= read -r key; do
        [[ $key == "$cur"* ]] && COMPREPLY+=("$key")
    done < <(command jex keys -- "$file" "${prefix[@]}" 2>/dev/null)
}
complete -F _jex jex
