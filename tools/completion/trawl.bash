# bash completion for trawl: its options, the values of those that take a
# fixed set, and file names for the rest.
_trawl() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --color|--colour) COMPREPLY=($(compgen -W 'auto always never' -- "$cur")); return ;;
        --sort) COMPREPLY=($(compgen -W 'path none' -- "$cur")); return ;;
        --encoding) COMPREPLY=($(compgen -W 'utf8 ansi oem utf16' -- "$cur")); return ;;
        -f|--file|--files-from|--password-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -t|-T|--type|--type-not)
            COMPREPLY=($(compgen -W "$(trawl --type-list 2>/dev/null | cut -d: -f1)" -- "$cur")); return ;;
        -e|--regexp|-m|--max-count|-A|-B|-C|-j|--after-context|--before-context|--context|--threads|--max-depth|--max-filesize|--max-member-size|--delimiters|--member|-g|--glob|--include|--exclude|--exclude-dir|--type-add)
            COMPREPLY=(); return ;;
    esac
    case $cur in
        --*=*) COMPREPLY=(); return ;;
        -*)
            COMPREPLY=($(compgen -W '--regexp --file --fixed-strings --case-sensitive --ignore-case --smart-case
                --whole-words --delimiters --encoding --utf8 --ansi --oem --utf16 --bytes --hex --max-count --stats --files-with-matches --files-without-match --count --quiet --json
                --offsets --only-matching --line-number --no-line-number --with-filename --no-filename
                --byte-offset --after-context --before-context --context --color --colour --heading --no-heading --null
                --text --threads --hidden --unrestricted --no-ignore --glob --include --exclude --exclude-dir --type
                --type-not --type-add --type-list --files-from --max-depth --max-filesize --max-member-size --follow
                --sort --archives --files --member --keep --no-password-prompt --password-file --no-progress --no-config --output-utf8
                --help --help-all --version -e -f -F -s -S -i -w -x -m -l -L -c -q -o -n -N -H -b -A -B -C -0 -a -j -u -g
                -t -T -z -h -V' -- "$cur"))
            return ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -o bashdefault -F _trawl trawl trawl.exe
