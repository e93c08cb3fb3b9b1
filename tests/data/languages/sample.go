package store

import "errors"

// ErrMissing is returned for unknown keys.
var ErrMissing = errors.New("missing")

const maxItems = 128

type Store struct {
	items map[string]string
}

func New() *Store {
	return &Store{items: make(map[string]string)}
}

func (s *Store) Get(key string) (string, error) {
	value, ok := s.items[key]
	if !ok {
		return "", ErrMissing
	}
	return value, nil
}
