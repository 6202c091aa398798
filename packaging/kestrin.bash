# Bash completion for kestrin: its options, the fixed values of --info= and
# --overlap=, HEX files (.hex, .ihx, .ihex in any case) for inputs, and any
# file after --hex, --bin and --binary. It uses only bash's own compgen and
# compopt, so it works with or without the bash-completion package loaded.
# --srec-type= has fixed values too, and --srec takes any file.

_kestrin_options='-x --extended --start --end --fill --max-size --hex --bin --check --strict
    --info --info=json --info=svg --binary --overlap=first --overlap=last --record-size
    --no-partial --max-faults --crc --set-start --no-hex --no-bin
    --line-ending=lf --line-ending=crlf -h --help --version
    --srec --srec-header --srec-type=1 --srec-type=2 --srec-type=3'

# _kestrin_files WORD KIND LEAD: adds to COMPREPLY the folders and files whose
# names start with WORD, files only if they are HEX files when KIND is hex,
# each after LEAD.
_kestrin_files() {
    local name lower
    while IFS= read -r name; do
        lower=${name,,}
        if [[ $2 != hex || -d $name || $lower == *.hex || $lower == *.ihx || $lower == *.ihex ]]; then
            COMPREPLY+=("$3$name")
        fi
    done < <(compgen -f -- "$1")
    # Blanks in names quoted, a slash after a folder's; refused outside a completion.
    compopt -o filenames 2>/dev/null || true
}

_kestrin() {
    COMPREPLY=()
    local cword=$COMP_CWORD i
    local cur=${COMP_WORDS[cword]} prev=${COMP_WORDS[cword - 1]}
    for ((i = 1; i < cword; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then  # after --, every word is an input
            _kestrin_files "$cur" hex ""
            return 0
        fi
    done

    # The option whose value is being written, the value so far, and what goes
    # before each completion. Bash splits --name=value at '=' (it is in
    # COMP_WORDBREAKS) and then replaces the value only; otherwise the word.
    local option="" value=$cur lead=""
    if [[ $cur == = && $prev == --* ]]; then
        option=$prev value=""
    elif [[ $prev == = ]] && ((cword > 1)) && [[ ${COMP_WORDS[cword - 2]} == --* ]]; then
        option=${COMP_WORDS[cword - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} lead=${cur%%=*}=
    else
        case $prev in  # the options whose value can be the next word
            --start | --end | --fill | --max-size | --hex | --bin | --binary | --overlap | --record-size | --max-faults | --crc | --line-ending | --srec | --srec-header | --srec-type | --set-start)
                option=$prev ;;
        esac
    fi

    if [[ -n $option ]]; then
        case $option in
            --info) mapfile -t COMPREPLY < <(compgen -P "$lead" -W "json svg" -- "$value") ;;
            --overlap) mapfile -t COMPREPLY < <(compgen -P "$lead" -W "first last" -- "$value") ;;
            --line-ending) mapfile -t COMPREPLY < <(compgen -P "$lead" -W "lf crlf" -- "$value") ;;
            --srec-type) mapfile -t COMPREPLY < <(compgen -P "$lead" -W "1 2 3" -- "$value") ;;
            --hex | --bin | --binary | --srec) _kestrin_files "$value" any "$lead" ;;
        esac  # nothing for a number, nor for an option that takes no value
        return 0
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_kestrin_options" -- "$cur")
    else
        _kestrin_files "$cur" hex ""
    fi
}

complete -F _kestrin kestrin
