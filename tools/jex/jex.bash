# bash completion for jex: commands, their options, and file names.
_jex() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local commands="validate get put rm keys show to-json from-json help"
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]} options=""
    case $command in
        get) options="--item --int" ;;
        put) options="--int --stdin" ;;
        show | to-json) options="--flat" ;;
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
    # The FILE of every command; every argument of validate; the JSON file
    # of from-json.  Keys and values are the user's own.
    if [[ $COMP_CWORD -eq 2 || $command == validate ||
          ($command == from-json && $COMP_CWORD -eq 3) ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
    fi
}
complete -F _jex jex
